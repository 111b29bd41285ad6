#pragma once

// Role name        Object name
// (the window)     FeedbackForm
// ratingStrip      Panel3
// likePanel        Panel4
// likeIcon         Image1
// likeCaption      Panel4Caption
// dislikePanel     Panel5
// dislikeIcon      Image2
// dislikeCaption   Panel5Caption
// invitationLabel  Label1
// questionLabel    Label2
// commentEdit      Memo1
// emailStrip       Panel1
// emailLabel       Label3
// emailEdit        Edit1
// sendStrip        Panel2
// sendButton       BitBtn1

#include "online/ratingpanel.h"
#include "online/service.h"

#include <QDialog>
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

// Sends one comment, optionally rated and signed with an e-mail address, to
// the maker's feedback endpoint. Shown modally; frees itself when closed.
class FeedbackWindow : public QDialog {
    Q_OBJECT
public:
    enum class Rating { None, Like, Dislike };

    // Both posts wait at most this long to connect and then for the reply.
    static constexpr int kPostTimeoutMs = 3000;
    static constexpr int kMaxCommentLength = 10000;
    static constexpr int kMaxEmailLength = 100;

    // host: "name" or "name:port" of the web service; tests use a local one.
    FeedbackWindow(Desktop& desktop, FeedbackProduct product, QString host = MakerService::host(),
                   QWidget* parent = nullptr);
    ~FeedbackWindow() override;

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

    QWidget* ratingStrip = nullptr;
    RatingPanel* likePanel = nullptr;
    QLabel* likeIcon = nullptr;
    QLabel* likeCaption = nullptr;
    RatingPanel* dislikePanel = nullptr;
    QLabel* dislikeIcon = nullptr;
    QLabel* dislikeCaption = nullptr;
    QLabel* invitationLabel = nullptr;
    QLabel* questionLabel = nullptr;
    QPlainTextEdit* commentEdit = nullptr;
    QWidget* emailStrip = nullptr;
    QLabel* emailLabel = nullptr;
    QLineEdit* emailEdit = nullptr;
    QWidget* sendStrip = nullptr;
    QPushButton* sendButton = nullptr;

    // True while the posts are under way.
    bool isPosting() const { return m_posting; }

public slots:
    void likeClicked();
    void dislikeClicked();
    void send();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    // The caption and every text, in the user's language.
    void setTexts();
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
