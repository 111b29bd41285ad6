#pragma once

#include "platform/desktop.h"

#include <QList>
#include <QQueue>
#include <QStringList>

// A desktop for tests: dialogs answer from queues, and every call is recorded
// so that a test can assert what the user would have seen.
class ScriptedDesktop : public Desktop {
public:
    struct Call {
        QString kind;     // "pickFiles", "pickFile", "pickFolders", "messageBox", "beep",
                          // "openUrl", "openInTextEditor", "showInFolder", "showProperties"
        QStringList args; // what the call was given, as text
    };
    struct Message {
        QString caption;
        QString text;
        Icon icon;
        Buttons buttons;
    };

    // Answers, taken in order; an empty queue answers "cancelled" / Ok.
    QQueue<QStringList> fileAnswers;   // pickFiles
    QQueue<QString> fileAnswer;        // pickFile
    QQueue<QStringList> folderAnswers; // pickFolders
    QQueue<Result> messageAnswers;     // messageBox

    // When above 0, each message box runs an event loop of its own for this
    // long, as a real modal box does while it waits for the user; a loop
    // that ends before its time (the program was told to quit) is counted.
    int boxLoopMilliseconds = 0;
    int boxLoopsCutShort = 0;

    QList<Call> calls;
    QList<Message> messages;
    QList<FileDialog> fileDialogs;

    int count(const QString& kind) const;
    QStringList argsOf(const QString& kind) const; // first argument of each call of that kind
    void reset();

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
