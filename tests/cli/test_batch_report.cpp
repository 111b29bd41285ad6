// stampreel-batch --json and --report: one JSON line per video, read by jq as
// well as by Qt's reader, for every outcome and for names that would break a
// tab-separated line; and several shards appending to one report.
#include "support/coretesting.h"
#include "support/clips.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace {

QString batchProgram()
{
    return Testing::programFolder() + QStringLiteral("/stampreel-batch");
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

Run batch(const QStringList& args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(batchProgram(), args);
    Run r;
    if (!p.waitForFinished(300000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QList<QByteArray> jsonLines(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QJsonObject parsed(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qWarning("not a JSON object (%s): %s", qPrintable(error.errorString()), line.constData());
    return doc.object();
}

// Nothing but printable ASCII and the line feeds between lines.
bool plainAsciiLines(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); });
}

// What jq reads as each line's "input": the texts, in order, or nullopt
// when jq refused the lines.
std::optional<QStringList> inputsReadByJq(const QString& jq, const QByteArray& lines)
{
    QProcess p;
    p.start(jq, {QStringLiteral("-j"), QStringLiteral(R"(.input, "\u0000")")});
    p.write(lines);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    QStringList inputs;
    for (const QByteArray& input : p.readAllStandardOutput().split('\0'))
        inputs << QString::fromUtf8(input);
    inputs.removeLast(); // after the last NUL
    return inputs;
}

} // namespace

class TestBatchReport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oneLineForEveryOutcome();
    void threeShardsIntoOneReport();
    void reportThatCannotBeWritten();

private:
    QString clip(const QString& relative);
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_out;
    QList<int> m_feeds;
};

void TestBatchReport::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_out = m_root->path() + QStringLiteral("/out");
}

void TestBatchReport::cleanup()
{
    for (const int pid : Clips::processesMentioning(m_root->path()))
        ::kill(pid, SIGKILL); // started here, by the run under test
    for (const int fd : m_feeds)
        ::close(fd);
    m_feeds.clear();
    m_root.reset();
}

QString TestBatchReport::clip(const QString& relative)
{
    const QString path = m_root->path() + u'/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!Clips::makeClip(path))
        qWarning("could not make %s", qPrintable(path));
    return path;
}

// An OK video with quotes, a tab, a newline, a backslash and letters beyond
// ASCII in its name, a video the encoder fails on, and one stopped by
// SIGTERM: each gets its line, on standard output and in the report alike.
void TestBatchReport::oneLineForEveryOutcome()
{
    const QString odd = clip(QString::fromUtf8("in/say \"cheese\"\tnow\nthen \\ café 日本 🎬.mp4"));
    const QString bad = m_root->path() + QStringLiteral("/in/bad.mp4");
    QFile junk(bad);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4000, '\x01'));
    junk.close();
    const QString stall = m_root->path() + QStringLiteral("/stall.mkv");
    const int feed = Clips::makeStallingInput(stall, m_root->path());
    QVERIFY(feed >= 0);
    m_feeds << feed;
    const QString report = m_root->path() + QStringLiteral("/report.jsonl");

    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(batchProgram(), {QStringLiteral("--json"), QStringLiteral("--report"), report,
                             QStringLiteral("--dest"), m_out, odd, bad, stall});
    QVERIFY(p.waitForStarted());
    // The first two are over (their lines come in list order) and the
    // third is being encoded.
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += p.readAllStandardOutput();
            return out.count('\n') == 2 && !Clips::processesMentioning(stall, "ffmpeg").isEmpty();
        },
        60000));
    QTest::qWait(500); // so that the encoder has opened its output
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + SIGTERM);
    out += p.readAllStandardOutput();

    QVERIFY2(plainAsciiLines(out), out.constData());
    const QList<QByteArray> lines = jsonLines(out);
    QCOMPARE(lines.size(), 3);
    QFile written(report);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), out);

    const QJsonObject ok = parsed(lines[0]);
    QCOMPARE(ok.value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
    QCOMPARE(ok.value(QStringLiteral("input")).toString(), odd);
    const QString output = ok.value(QStringLiteral("output")).toString();
    QCOMPARE(QFileInfo(output).absolutePath(), m_out);
    QCOMPARE(QFileInfo(output).completeBaseName(), QFileInfo(odd).completeBaseName());
    QVERIFY(Clips::probesAsVideo(output));
    QVERIFY(ok.value(QStringLiteral("reason")).isNull());
    QVERIFY(ok.value(QStringLiteral("seconds")).toDouble() > 0);
    QCOMPARE(ok.value(QStringLiteral("encoder_exit")).toInt(-1), 0);
    const QJsonObject check = ok.value(QStringLiteral("check")).toObject();
    QCOMPARE(check.value(QStringLiteral("verdict")).toString(), QStringLiteral("ok"));
    QCOMPARE(check.value(QStringLiteral("timed_out")).toBool(true), false);
    QCOMPARE(check.value(QStringLiteral("video")).toBool(false), true);
    QVERIFY(check.value(QStringLiteral("seconds")).toDouble(-1) > 0);

    const QJsonObject failed = parsed(lines[1]);
    QCOMPARE(failed.value(QStringLiteral("status")).toString(), QStringLiteral("Failed"));
    QCOMPARE(failed.value(QStringLiteral("input")).toString(), bad);
    QVERIFY(!QFileInfo::exists(failed.value(QStringLiteral("output")).toString()));
    QVERIFY2(failed.value(QStringLiteral("reason")).toString().contains(QStringLiteral("Invalid data")),
             lines[1].constData());
    QVERIFY(failed.value(QStringLiteral("encoder_exit")).toInt(0) > 0);
    QVERIFY(failed.value(QStringLiteral("check")).isNull());

    const QJsonObject stopped = parsed(lines[2]);
    QCOMPARE(stopped.value(QStringLiteral("status")).toString(), QStringLiteral("Stopped"));
    QCOMPARE(stopped.value(QStringLiteral("input")).toString(), stall);
    QCOMPARE(stopped.value(QStringLiteral("output")).toString(), m_out + QStringLiteral("/stall.mp4"));
    QVERIFY(!QFileInfo::exists(m_out + QStringLiteral("/stall.mp4")));
    QVERIFY(stopped.value(QStringLiteral("encoder_exit")).isNull());
    QVERIFY(stopped.value(QStringLiteral("check")).isNull());

    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (jq.isEmpty())
        QSKIP("jq is not installed (scripts/install-deps installs it); Qt's reader read the lines");
    const auto inputs = inputsReadByJq(jq, out);
    QVERIFY2(inputs, "jq refused the lines");
    QCOMPARE(*inputs, (QStringList{odd, bad, stall}));
}

// Three shards of one folder, started at once, append to one report: each
// video exactly once, on a line of its own, after what the file held.
void TestBatchReport::threeShardsIntoOneReport()
{
    QStringList videos;
    for (const char* name : {"a.mp4", "b c.mp4", "tab\there.mp4", "line\nbreak.mp4", "quote\".mp4",
                             "back\\slash.mp4", "über.mp4"})
        videos << clip(QStringLiteral("library/") + QString::fromUtf8(name));
    const QString report = m_root->path() + QStringLiteral("/report.jsonl");
    QFile seeded(report);
    QVERIFY(seeded.open(QIODevice::WriteOnly));
    seeded.write("{\"earlier\":true}\n");
    seeded.close();

    QList<QProcess*> shards;
    for (int k = 0; k < 3; ++k) {
        auto* p = new QProcess(this);
        p->setStandardInputFile(QProcess::nullDevice());
        p->start(batchProgram(),
                 {QStringLiteral("--shard"), QStringLiteral("%1/3").arg(k), QStringLiteral("--report"),
                  report, QStringLiteral("--quiet"), QStringLiteral("--dest"), m_out,
                  m_root->path() + QStringLiteral("/library")});
        shards << p;
    }
    for (QProcess* p : shards) {
        QVERIFY(p->waitForFinished(300000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        // Without --json standard output keeps its tab-separated lines.
        QVERIFY(p->readAllStandardOutput().startsWith("OK\t"));
        delete p;
    }

    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    QVERIFY2(plainAsciiLines(all), all.constData());
    const QList<QByteArray> lines = jsonLines(all);
    QCOMPARE(lines.size(), 1 + videos.size());
    QCOMPARE(lines[0], QByteArray("{\"earlier\":true}"));
    QStringList inputs, outputs;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QJsonObject o = parsed(lines[i]);
        QCOMPARE(o.value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
        inputs << o.value(QStringLiteral("input")).toString();
        outputs << o.value(QStringLiteral("output")).toString();
    }
    inputs.sort();
    videos.sort();
    QCOMPARE(inputs, videos);
    for (const QString& output : outputs)
        QVERIFY2(QFileInfo(output).isFile(), qPrintable(output));
    QCOMPARE(QSet<QString>(outputs.begin(), outputs.end()).size(), videos.size());

    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (jq.isEmpty())
        QSKIP("jq is not installed (scripts/install-deps installs it); Qt's reader read the lines");
    // The README's sum of an array's report, as a script would run it.
    QProcess sum;
    sum.start(jq, {QStringLiteral("-s"), QStringLiteral("-c"),
                   QStringLiteral("map(select(.status)) | group_by(.status) | "
                                  "map({(.[0].status): length}) | add"),
                   report});
    QVERIFY(sum.waitForFinished(30000));
    QCOMPARE(sum.exitCode(), 0);
    QCOMPARE(sum.readAllStandardOutput().trimmed(), QByteArray("{\"OK\":7}"));
}

// A report that cannot be opened stops the batch before any work; one that
// cannot take a line does not lose the videos, but the exit status says so.
// A dry run makes no report.
void TestBatchReport::reportThatCannotBeWritten()
{
    const QString input = clip(QStringLiteral("in/a.mp4"));
    const QString missing = m_root->path() + QStringLiteral("/no/such/folder/report.jsonl");
    Run r = batch({QStringLiteral("--report"), missing, QStringLiteral("--dest"), m_out, input});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(missing), qPrintable(r.err));
    QCOMPARE(r.out, QByteArray());
    QVERIFY(!QFileInfo::exists(m_out));

    const QString report = m_root->path() + QStringLiteral("/dry.jsonl");
    r = batch({QStringLiteral("--dry-run"), QStringLiteral("--report"), report, QStringLiteral("--dest"),
               m_out, input});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!QFileInfo::exists(report));

    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full to stand for a full disk");
    r = batch(
        {QStringLiteral("--report"), QStringLiteral("/dev/full"), QStringLiteral("--dest"), m_out, input});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("cannot append to the report file /dev/full")), qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("OK\t%1\t%2/a.mp4\n").arg(input, m_out).toUtf8());
    QVERIFY(Clips::probesAsVideo(m_out + QStringLiteral("/a.mp4")));
}

STAMPREEL_CORE_TEST_MAIN(TestBatchReport)
#include "test_batch_report.moc"
