#pragma once

#include "desktop.h"

// The real desktop: Qt dialogs and message boxes, the freedesktop file manager
// over D-Bus, the desktop's opener for files and addresses.
class QtDesktop : public Desktop {
public:
    QStringList pickFiles(QWidget* parent, const FileDialog& dialog) override;
    QString pickFile(QWidget* parent, const FileDialog& dialog) override;
    QStringList pickFolders(QWidget* parent, const QString& title, const QString& acceptLabel,
                            const QString& startFolder) override;
    Result messageBox(QWidget* parent, const QString& caption, const QString& text, Icon icon,
                      Buttons buttons) override;
    void beep() override;
    void openUrl(const QUrl& url) override;
    void openInTextEditor(const QString& path) override;
    void showInFolder(const QString& path) override;
    void showProperties(const QString& path) override;
};
