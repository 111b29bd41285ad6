#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

// Everything the program asks of the desktop that a test cannot drive: modal
// dialogs, message boxes, the beep, the browser and the file manager. The
// application is given one at start; tests give a scripted one.
class Desktop {
public:
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Buttons { Ok, OkCancel, YesNo };
    enum class Result { Ok, Cancel, Yes, No };

    struct FileDialog {
        QString title;
        QString filter;      // "Name (*.a *.b);;All files (*)" - Qt filter syntax
        QString startFolder; // empty: the dialog's own choice
        bool multiple = false;
        bool mustExist = true;
    };

    virtual ~Desktop() = default;

    // An empty result means the dialog was cancelled.
    virtual QStringList pickFiles(QWidget* parent, const FileDialog& dialog) = 0;
    virtual QString pickFile(QWidget* parent, const FileDialog& dialog) = 0;
    // A folder picker in which several folders can be chosen.
    virtual QStringList pickFolders(QWidget* parent, const QString& title, const QString& acceptLabel,
                                    const QString& startFolder) = 0;

    // With no parent the box goes over the window in use.
    virtual Result messageBox(QWidget* parent, const QString& caption, const QString& text, Icon icon,
                              Buttons buttons = Buttons::Ok) = 0;
    virtual void beep() = 0;

    // Opens a web address in the browser, or a local file with its program.
    virtual void openUrl(const QUrl& url) = 0;
    virtual void openInTextEditor(const QString& path) = 0;
    virtual void showInFolder(const QString& path) = 0;
    virtual void showProperties(const QString& path) = 0;
};
