#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class PreviewController;
class TAppForm;

// Shows what is drawn inside it scaled to fit, keeping its aspect ratio.
class PreviewPicture : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPicture(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    // Where the picture lies in the widget.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QImage m_scaled;
};

// The preview window: one frame of the chosen video with the watermark the
// batch would draw on it, kept up to date with the main window's options.
// Non-modal; the main window owns it.
class TPreviewForm : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewForm(TAppForm& form);
    ~TPreviewForm() override;

    // The picture at full size, before scaling (as RGB32); null while none is
    // shown.
    QImage picture() const;
    // The message shown instead of a picture, or the note under one.
    QString messageText() const;
    QString noteText() const;
    PreviewController& controller() { return *m_controller; }
    // True when what is shown answers the options and row as they are now.
    bool upToDate() const;

    PreviewPicture* Picture = nullptr;
    QLabel* Message = nullptr;
    QLabel* Note = nullptr;

public slots:
    // Asks for a picture of the options and row as they are now.
    void follow();

signals:
    // A new picture (or message) is on the screen.
    void shown();

private:
    // The row shown: the first selected one, else the first.
    QString chosenVideo() const;

    TAppForm& m_form;
    PreviewController* m_controller = nullptr;
    QString m_caption; // what the note says about the picture
    bool m_followPending = false;
};
