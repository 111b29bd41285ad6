#pragma once

#include <QImage>
#include <QWidget>

class MainWindow;
class PreviewController;
class PreviewPicture;
class QLabel;

// The preview window: one frame of the chosen video with the watermark the
// batch would draw on it, kept up to date with the main window's options.
// Non-modal; the main window owns it.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(MainWindow& mainWindow);
    ~PreviewWindow() override;

    // The picture at full size, before scaling (as RGB32); null while none is
    // shown.
    QImage picture() const;
    // The message shown instead of a picture, or the note under one.
    QString messageText() const;
    QString noteText() const;
    PreviewController& controller() { return *m_controller; }
    // True when what is shown answers the options and row as they are now.
    bool upToDate() const;

    // Role            Object name
    // pictureView     Picture
    // messageLabel    Message
    // noteLabel       Note
    PreviewPicture* pictureView = nullptr;
    QLabel* messageLabel = nullptr;
    QLabel* noteLabel = nullptr;

public slots:
    // Asks for a picture of the options and row as they are now.
    void follow();

signals:
    // A new picture (or message) is on the screen.
    void shown();

private:
    // The row shown: the first selected one, else the first.
    QString chosenVideo() const;

    MainWindow& m_mainWindow;
    PreviewController* m_controller = nullptr;
    QString m_caption; // what the note says about the picture
    bool m_followPending = false;
};
