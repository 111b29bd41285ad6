#pragma once

#include "desktop.h"

// A desktop that asks the user nothing: every dialog is cancelled, every box
// answered with its first button, and nothing is opened. For runs without a
// person, such as benchmarks.
class NullDesktop : public Desktop {
public:
    QStringList pickFiles(QWidget*, const FileDialog&) override { return {}; }
    QString pickFile(QWidget*, const FileDialog&) override { return {}; }
    QStringList pickFolders(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    Result messageBox(QWidget*, const QString&, const QString&, Icon, Buttons buttons) override
    {
        return buttons == Buttons::YesNo ? Result::Yes : Result::Ok;
    }
    void beep() override {}
    void openUrl(const QUrl&) override {}
    void openInTextEditor(const QString&) override {}
    void showInFolder(const QString&) override {}
    void showProperties(const QString&) override {}
};
