/*
 * A Desktop for tests that records each call as a Call with its kind name and text arguments in
 * calls. Dialogs take scripted answers from their queues and answer empty, meaning cancelled, once
 * a queue is empty. messageBox also keeps the whole Message and can run a nested event loop, as a
 * modal box would. count and argsOf read the log. reset clears queues and logs but leaves
 * boxLoopMilliseconds and boxLoopsCutShort as they are.
 */
#include "scripteddesktop.h"

#include <QEventLoop>
#include <QTimer>

int ScriptedDesktop::count(const QString& kind) const
{
    int n = 0;
    for (const Call& c : calls)
        n += c.kind == kind;
    return n;
}

QStringList ScriptedDesktop::argsOf(const QString& kind) const
{
    QStringList out;
    for (const Call& c : calls)
        if (c.kind == kind)
            out << c.args.value(0);
    return out;
}

void ScriptedDesktop::reset()
{
    fileAnswers.clear();
    fileAnswer.clear();
    folderAnswers.clear();
    messageAnswers.clear();
    calls.clear();
    messages.clear();
    fileDialogs.clear();
}

QStringList ScriptedDesktop::pickFiles(QWidget*, const FileDialog& dialog)
{
    fileDialogs << dialog;
    calls << Call{QStringLiteral("pickFiles"), {dialog.title, dialog.filter, dialog.startFolder}};
    // The call is recorded before the answer is taken, so it is logged even when cancelled.
    return fileAnswers.isEmpty() ? QStringList() : fileAnswers.dequeue();
}

QString ScriptedDesktop::pickFile(QWidget*, const FileDialog& dialog)
{
    fileDialogs << dialog;
    calls << Call{QStringLiteral("pickFile"), {dialog.title, dialog.filter, dialog.startFolder}};
    return fileAnswer.isEmpty() ? QString() : fileAnswer.dequeue();
}

QStringList ScriptedDesktop::pickFolders(QWidget*, const QString& title, const QString& acceptLabel,
                                         const QString& startFolder)
{
    calls << Call{QStringLiteral("pickFolders"), {title, acceptLabel, startFolder}};
    return folderAnswers.isEmpty() ? QStringList() : folderAnswers.dequeue();
}

Desktop::Result ScriptedDesktop::messageBox(QWidget*, const QString& caption, const QString& text, Icon icon,
                                            Buttons buttons)
{
    messages << Message{caption, text, icon, buttons};
    calls << Call{QStringLiteral("messageBox"), {caption, text}};
    if (boxLoopMilliseconds > 0) {
        QEventLoop loop;
        bool timedOut = false;
        // Parented to the loop; when something else quits the loop first, timedOut stays false and
        // the box counts as cut short.
        QTimer::singleShot(boxLoopMilliseconds, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        loop.exec();
        if (!timedOut)
            ++boxLoopsCutShort;
    }
    if (!messageAnswers.isEmpty())
        return messageAnswers.dequeue();
    // Without a scripted answer, a Yes/No box says Yes and any other box says Ok.
    return buttons == Buttons::YesNo ? Result::Yes : Result::Ok;
}

void ScriptedDesktop::beep()
{
    calls << Call{QStringLiteral("beep"), {}};
}

void ScriptedDesktop::openUrl(const QUrl& url)
{
    calls << Call{QStringLiteral("openUrl"), {url.toString()}};
}

void ScriptedDesktop::openInTextEditor(const QString& path)
{
    calls << Call{QStringLiteral("openInTextEditor"), {path}};
}

void ScriptedDesktop::showInFolder(const QString& path)
{
    calls << Call{QStringLiteral("showInFolder"), {path}};
}

void ScriptedDesktop::showProperties(const QString& path)
{
    calls << Call{QStringLiteral("showProperties"), {path}};
}
