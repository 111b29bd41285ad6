#pragma once
// Small media files made with the real encoder, and ways to look into them.

#include "support/coretesting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Clips {

// Runs a program with arguments (no shell); its exit code, -1 when it did not
// start or end.
inline int run(const QString& program, const QStringList& args, QString* output = nullptr,
               const QString& folder = QString())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A 1-second 160x120 video with a sine audio track. The background is
// testsrc2 unless a colour is given. format forces the container (for names
// without extension).
inline bool makeClip(const QString& path, const QString& colour = QString(),
                     const QString& format = QString(), double seconds = 1)
{
    const QString d = QString::number(seconds);
    const QString video = colour.isEmpty() ? QStringLiteral("testsrc2=s=160x120:r=10:d=") + d
                                           : QStringLiteral("color=c=%1:s=160x120:r=10:d=%2").arg(colour, d);
    QStringList args = {QStringLiteral("-v"),
                        QStringLiteral("error"),
                        QStringLiteral("-y"),
                        QStringLiteral("-f"),
                        QStringLiteral("lavfi"),
                        QStringLiteral("-i"),
                        video,
                        QStringLiteral("-f"),
                        QStringLiteral("lavfi"),
                        QStringLiteral("-i"),
                        QStringLiteral("sine=d=") + d,
                        QStringLiteral("-shortest")};
    if (!format.isEmpty())
        args << QStringLiteral("-f") << format;
    args << QStringLiteral("file:") + path;
    return run(QStringLiteral("ffmpeg"), args) == 0 && QFile(path).size() > 0;
}

// The texts of the two subtitle cues of makeMultiTrackClip.
inline const QStringList& MultiTrackCues()
{
    static const QStringList cues = {QStringLiteral("Hello there"), QStringLiteral("Second cue")};
    return cues;
}

// A 2-second 160x120 MKV such as a film comes: H.264 picture; two audio
// tracks, AAC "eng" titled "English" and Opus "spa" titled "Comentario";
// SubRip subtitles "eng" titled "Subs" with the two cues above; two chapters,
// "Opening" and "Ending"; the global title "Holiday Reel". scratchFolder
// holds the subtitle and metadata files it is made from.
inline bool makeMultiTrackClip(const QString& path, const QString& scratchFolder)
{
    const QString srt = scratchFolder + QStringLiteral("/cues.srt");
    const QString meta = scratchFolder + QStringLiteral("/chapters.txt");
    QFile s(srt), m(meta);
    if (!s.open(QIODevice::WriteOnly) || !m.open(QIODevice::WriteOnly))
        return false;
    s.write(QStringLiteral("1\n00:00:00,200 --> 00:00:00,900\n%1\n\n2\n00:00:01,000 --> 00:00:01,800\n%2\n")
                .arg(MultiTrackCues()[0], MultiTrackCues()[1])
                .toUtf8());
    m.write(";FFMETADATA1\ntitle=Holiday Reel\n\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Opening\n\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Ending\n");
    s.close();
    m.close();
    const QStringList args = {
        "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=10:d=2", "-f", "lavfi", "-i",
        "sine=f=440:d=2", "-f", "lavfi", "-i", "sine=f=660:d=2", "-i", srt, "-i", meta, "-map", "0:v", "-map",
        "1:a", "-map", "2:a", "-map", "3:s", "-map_metadata", "4", "-map_chapters", "4", "-c:v", "libx264",
        "-c:a:0", "aac", "-c:a:1", "libopus", "-c:s", "srt", "-metadata:s:a:0", "language=eng",
        "-metadata:s:a:0", "title=English", "-metadata:s:a:1", "language=spa", "-metadata:s:a:1",
        "title=Comentario", "-metadata:s:s:0", "language=eng", "-metadata:s:s:0", "title=Subs",
        QStringLiteral("file:") + path};
    return run(QStringLiteral("ffmpeg"), args) == 0 && QFile(path).size() > 0;
}

// A 2-second 1920x1080 clip at 25 frames a second, stored losslessly: the
// moving test picture under a fixed fine grain, such as a textured surface
// or film grain, which encoders that aim at a low bit rate flatten.
inline bool makeTexturedClip(const QString& path)
{
    const QString graph = QStringLiteral(
        "testsrc2=s=1920x1080:r=25:d=2[base];"
        "color=c=gray:s=1920x1080:r=25,noise=alls=14:allf=u,trim=end_frame=1,loop=loop=-1:size=1[grain];"
        "[base][grain]blend=all_mode=overlay:shortest=1,format=yuv420p[out0]");
    return run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", graph, "-c:v", "libx264", "-crf",
                                          "0", "-preset", "ultrafast", QStringLiteral("file:") + path}) == 0 &&
           QFile(path).size() > 0;
}

// A still image of one colour.
inline bool makeImage(const QString& path, const QString& colour, int w = 20, int h = 20)
{
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=%1:s=%2x%3").arg(colour).arg(w).arg(h), QStringLiteral("-frames:v"),
                QStringLiteral("1"), QStringLiteral("-update"), QStringLiteral("1"),
                QStringLiteral("file:") + path}) == 0;
}

// True when ffprobe reads a video stream from the file.
inline bool probesAsVideo(const QString& path)
{
    QString out;
    const int rc = run(QStringLiteral("ffprobe"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                        QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                        QStringLiteral("file:") + path},
                       &out);
    return rc == 0 && out.contains(QStringLiteral("video"));
}

// A work folder for the encoder: the default font beside it.
inline bool prepareWorkFolder(const QString& folder)
{
    return QFile::copy(Testing::programFolder() + QStringLiteral("/Font.ttf"),
                       folder + QStringLiteral("/Font.ttf"));
}

// A named pipe at path that offers the first bytes of a real clip and then
// nothing more while the returned descriptor stays open: an encoder reading
// it starts, creates its output and never ends. -1 when it cannot be made.
inline int makeStallingInput(const QString& path, const QString& scratchFolder)
{
    const QString whole = scratchFolder + QStringLiteral("/stall-source.mkv");
    if (!makeClip(whole, QString(), QString(), 2))
        return -1;
    QFile source(whole);
    if (!source.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = source.read(16384);
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0600) != 0)
        return -1;
    // Opened for reading too, so that neither side waits for the other.
    const int fd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::write(fd, head.constData(), size_t(head.size())) != head.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The processes (other than this one) whose command line contains text;
// with program, only those whose first argument ends in it.
inline QList<int> processesMentioning(const QString& text, const QByteArray& program = {})
{
    QList<int> pids;
    const QByteArray needle = text.toUtf8();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok || pid == int(::getpid()))
            continue;
        QFile f(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray cmdline = f.readAll();
        if (cmdline.contains(needle) &&
            (program.isEmpty() || cmdline.left(cmdline.indexOf('\0')).endsWith(program)))
            pids << pid;
    }
    return pids;
}

} // namespace Clips
