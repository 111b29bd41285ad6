#pragma once

#include "online/service.h"

#include <QDialog>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <optional>

class Desktop;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The product values the feedback request carries and the caption shows. The
// main window publishes them; they are handed in so that this folder does not
// reach into the application's.
struct FeedbackProduct {
    QString AppProduct;
    QString AppVersion;
    QString AppCaption;
};

// One of the two clickable rating panels. It shows the rating only through
// its colours and bevel and never takes the keyboard focus.
class TRatingPanel : public QFrame {
    Q_OBJECT
public:
    explicit TRatingPanel(QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyLook();

    bool m_selected = false;
    bool m_pressed = false;
};

// Sends one comment, optionally rated and signed with an e-mail address, to
// the maker's feedback endpoint. Shown modally; frees itself when closed.
class TFeedbackForm : public QDialog {
    Q_OBJECT
public:
    enum class Rating { None, Like, Dislike };

    // Both posts wait at most this long to connect and then for the reply.
    static constexpr int kPostTimeoutMs = 3000;
    static constexpr int kMaxCommentLength = 10000;
    static constexpr int kMaxEmailLength = 100;

    // host: "name" or "name:port" of the web service; tests use a local one.
    TFeedbackForm(Desktop& desktop, FeedbackProduct product, QString host = MakerService::host(),
                  QWidget* parent = nullptr);
    ~TFeedbackForm() override;

    // The comment as it is sent, before trimming: line breaks as carriage
    // return plus line feed.
    QString commentText() const;
    Rating rating() const;

    // The whole text must be the address: letters are the ASCII ones only.
    static bool IsValidEmail(const QString& text);
    // Removes every leading and trailing character with a code up to 32.
    static QString TrimControl(const QString& text);
    // The request's fields in wire order.
    static QStringList BuildFields(const FeedbackProduct& product, Rating rating, const QString& comment,
                                   const QString& email);
    // True when the service took the feedback.
    static bool IsDelivered(const QString& reply);

    QWidget* Panel3 = nullptr;
    TRatingPanel* Panel4 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Panel4Caption = nullptr;
    TRatingPanel* Panel5 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Panel5Caption = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QWidget* Panel2 = nullptr;
    QPushButton* BitBtn1 = nullptr;

    // True while the posts are under way.
    bool isPosting() const { return m_posting; }

public slots:
    void FormCreate();
    void Image1Click();
    void Image2Click();
    void BitBtn1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    // Posts over HTTPS and, when that fails, once more over HTTP, keeping the
    // window painted meanwhile. Empty when both failed; nothing at all when
    // the program left its loops meanwhile and the posts were cut short.
    std::optional<QString> postFields(const QStringList& fields);

    Desktop& m_desktop;
    FeedbackProduct m_product;
    QString m_host;
    bool m_posting = false;
    bool m_shown = false;
};
