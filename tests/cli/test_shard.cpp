// Splitting one batch between runs that do not talk to each other.
#include "support/coretesting.h"
#include "support/clips.h"
#include "watermark/shard.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <random>

namespace {

// Result of one finished run: exitCode stays -1 when the run did not end in time or did not exit
// normally, and out holds standard output split into lines, without the empty piece after the
// final line feed.
struct Run {
    int exitCode = -1;
    QStringList out;
    QString err;
};

// Standard input is the null device so that the batch can never wait on it. The parent owns the
// process, so it is deleted with the parent; the caller must hand the pointer to finish to collect
// the result.
QProcess* startBatch(const QStringList& args, QObject* parent)
{
    auto* p = new QProcess(parent);
    p->setStandardInputFile(QProcess::nullDevice());
    p->start(Testing::programFolder() + QStringLiteral("/stampreel-batch"), args);
    return p;
}

// Waits up to 300000 ms, five minutes; on a timeout it returns a default Run, with exitCode -1 and
// nothing read. A crash also gives -1, but the output is still read.
Run finish(QProcess* p)
{
    Run r;
    if (!p->waitForFinished(300000))
        return r;
    r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    QString out = QString::fromUtf8(p->readAllStandardOutput());
    // Chopping one trailing line feed keeps split from adding an empty last element: "OK\ta\tb\n"
    // gives one line, and no output gives an empty list rather than {""}.
    if (out.endsWith(u'\n'))
        out.chop(1);
    r.out = out.isEmpty() ? QStringList() : out.split(u'\n');
    r.err = QString::fromUtf8(p->readAllStandardError());
    return r;
}

Run batch(const QStringList& args)
{
    // Stack owner: the process is deleted when batch returns, after finish has read both channels.
    QObject owner;
    return finish(startBatch(args, &owner));
}

QStringList filesIn(const QString& folder)
{
    // Hidden files are listed too, so that a stray dot-file in the destination makes the
    // comparison fail. The sort is QString's default, case-sensitive order, so "Z.mp4" comes
    // before "a.mp4".
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// The input named by each dry-run command line, in the order printed.
QStringList inputsOf(const QStringList& commandLines)
{
    QStringList inputs;
    for (const QString& line : commandLines) {
        // Expects each dry-run line to quote its input right after " -i ", with no double quote
        // inside the path; the 5 skips the four characters of " -i " and the opening quote.
        const qsizetype start = line.indexOf(QStringLiteral(" -i \"")) + 5;
        inputs << line.mid(start, line.indexOf(u'"', start) - start);
    }
    return inputs;
}

} // namespace

class TestShard : public QObject {
    Q_OBJECT
private slots:
    void init();
    void parse_data();
    void parse();
    void selection_data();
    void selection();
    void sharesSplitEveryListExactly();
    void usageErrors_data();
    void usageErrors();
    void dryRunKeepsListOrder();
    void emptyShareIsNotAFailure();
    void threeShardsAtOnceIntoOneFolder();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_out;
};

void TestShard::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_out = m_root->path() + QStringLiteral("/out");
}

void TestShard::parse_data()
{
    QTest::addColumn<QString>("text");
    // Rows with index -1 must be refused; their count is not checked.
    QTest::addColumn<int>("index"); // -1: refused
    QTest::addColumn<int>("count");
    QTest::newRow("only shard") << "0/1" << 0 << 1;
    QTest::newRow("last of three") << "2/3" << 2 << 3;
    QTest::newRow("leading zeros") << "007/010" << 7 << 10;
    // A shard is accepted only when 0 <= K < N, so K equal to N is already out of range.
    QTest::newRow("K equals N") << "3/3" << -1 << 0;
    QTest::newRow("K above N") << "4/3" << -1 << 0;
    QTest::newRow("no shards") << "0/0" << -1 << 0;
    QTest::newRow("negative K") << "-1/3" << -1 << 0;
    QTest::newRow("plus sign") << "+1/3" << -1 << 0;
    QTest::newRow("space") << "1/ 3" << -1 << 0;
    QTest::newRow("not numbers") << "a/b" << -1 << 0;
    QTest::newRow("hex") << "0x1/3" << -1 << 0;
    QTest::newRow("no slash") << "13" << -1 << 0;
    QTest::newRow("two slashes") << "1/3/5" << -1 << 0;
    QTest::newRow("no K") << "/3" << -1 << 0;
    QTest::newRow("no N") << "1/" << -1 << 0;
    QTest::newRow("empty") << "" << -1 << 0;
    // A count this large is refused rather than wrapped or clamped.
    QTest::newRow("too large") << "1/99999999999" << -1 << 0;
    QTest::newRow("arabic-indic digits") << QStringLiteral("\u0661/\u0663") << -1 << 0;
}

void TestShard::parse()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(int, count);
    QString error;
    // On refusal the error must begin with "--shard " and end with the text exactly as given, so
    // the user sees what they typed.
    const auto shard = ParseShard(text, &error);
    if (index < 0) {
        QVERIFY(!shard);
        QVERIFY2(error.startsWith(QStringLiteral("--shard ")) && error.endsWith(text), qPrintable(error));
    } else {
        QVERIFY2(shard, qPrintable(error));
        QCOMPARE(shard->index, index);
        QCOMPARE(shard->count, count);
    }
}

void TestShard::selection_data()
{
    QTest::addColumn<QStringList>("videos");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");
    // Deliberately unsorted, so each row shows that positions come from the sorted order but
    // results keep the listed order.
    const QStringList abcd = {"/v/c", "/v/a", "/v/d", "/v/b"};
    QTest::newRow("one shard keeps the list") << abcd << 0 << 1 << abcd;
    // Sorted a b c d: positions 0 and 2 are a and c, given back as listed.
    QTest::newRow("first of two") << abcd << 0 << 2 << QStringList{"/v/c", "/v/a"};
    // Sorted a b c d: positions 1 and 3 are b and d, given back as listed, d then b.
    QTest::newRow("second of two") << abcd << 1 << 2 << QStringList{"/v/d", "/v/b"};
    // With four videos, positions run 0 to 3, so shard 5 of 6 gets nothing.
    QTest::newRow("more shards than videos") << abcd << 5 << 6 << QStringList{};
    // Shard 3 of 6 gets sorted position 3 only, which is d.
    QTest::newRow("last that has one") << abcd << 3 << 6 << QStringList{"/v/d"};
    // Bytes, not letters: capitals before small letters, accents last.
    QTest::newRow("capitals first") << QStringList{"/v/a", "/v/é", "/v/B"} << 0 << 3 << QStringList{"/v/B"};
    QTest::newRow("accent last") << QStringList{"/v/a", "/v/é", "/v/B"} << 2 << 3 << QStringList{"/v/é"};
    // UTF-16 puts U+1F600 (a surrogate pair) before U+FF21; their UTF-8
    // bytes, F0... and EF..., are the other way round.
    QTest::newRow("bytes, not UTF-16 units")
        << QStringList{QStringLiteral("/v/\U0001F600"), QStringLiteral("/v/\uFF21")} << 0 << 2
        << QStringList{QStringLiteral("/v/\uFF21")};
    // Space (0x20) and dash (0x2D) sort before slash (0x2F): the order is "a b/x", "a-b/x", "a/x",
    // so shard 0 of 3 gets "a b/x".
    QTest::newRow("space and dash before the slash")
        << QStringList{"/v/a b/x", "/v/a/x", "/v/a-b/x"} << 0 << 3 << QStringList{"/v/a b/x"};
}

void TestShard::selection()
{
    QFETCH(QStringList, videos);
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(QStringList, expected);
    QCOMPARE(SelectShard(videos, Shard{index, count}), expected);
}

// Whatever order each run lists the videos in, the shares are the same and
// together take every video once.
void TestShard::sharesSplitEveryListExactly()
{
    QStringList videos;
    // 23 paths over five folders, a to e, such as "/lib/c/clip 7.mp4".
    for (int i = 0; i < 23; ++i)
        videos << QStringLiteral("/lib/%1/clip %2.mp4").arg(QChar(u'a' + i % 5)).arg(i);
    // A fixed seed keeps the shuffles the same from one test run to the next, so a failure can be
    // repeated.
    std::mt19937 random(12);
    for (int count = 1; count <= 7; ++count) {
        QList<QSet<QString>> shares;
        for (int index = 0; index < count; ++index) {
            // Each share is drawn from its own shuffle, the way separate runs could list the
            // folder in different orders.
            QStringList listed = videos;
            std::shuffle(listed.begin(), listed.end(), random);
            const QStringList share = SelectShard(listed, Shard{index, count});
            QStringList again = videos;
            std::shuffle(again.begin(), again.end(), random);
            QCOMPARE(QSet<QString>(share.begin(), share.end()), [&] {
                const QStringList other = SelectShard(again, Shard{index, count});
                return QSet<QString>(other.begin(), other.end());
            }());
            // Shares differ by at most one: with 23 videos over 7 shards, 23/7 is 3, so each share
            // holds 3 or 4.
            QVERIFY(share.size() == videos.size() / count || share.size() == videos.size() / count + 1);
            shares << QSet<QString>(share.begin(), share.end());
        }
        QSet<QString> all;
        qsizetype total = 0;
        for (const auto& share : shares) {
            all.unite(share);
            total += share.size();
        }
        // Equal total and equal union together mean that no video is taken twice and none is
        // missed.
        QCOMPARE(total, videos.size());
        QCOMPARE(all, QSet<QString>(videos.begin(), videos.end()));
    }
}

void TestShard::usageErrors_data()
{
    QTest::addColumn<QString>("shard");
    QTest::newRow("K equals N") << "3/3";
    QTest::newRow("K above N") << "5/2";
    QTest::newRow("N zero") << "0/0";
    QTest::newRow("negative") << "-1/3";
    QTest::newRow("not numbers") << "one/three";
    QTest::newRow("no slash") << "1";
    QTest::newRow("empty") << "";
    // 4294967297 is 2^32 + 1; cut down to 32 bits it would read as 0/1, a valid shard, so it must
    // be refused instead.
    QTest::newRow("too large") << "0/4294967297";
}

void TestShard::usageErrors()
{
    QFETCH(QString, shard);
    const QString video = m_root->path() + QStringLiteral("/clip.mp4");
    QVERIFY(Clips::makeClip(video));
    const Run r = batch({QStringLiteral("--dest"), m_out, QStringLiteral("--shard"), shard, video});
    // A bad --shard is a usage error, exit 2, found before any work: nothing on standard output
    // and no destination folder made.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith(QStringLiteral("stampreel-batch: --shard ")), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!QFileInfo::exists(m_out));
}

// The share is chosen by the sorted order, the lines come in the order the
// videos were given.
void TestShard::dryRunKeepsListOrder()
{
    QStringList listed;
    // Given as e c a d b. Sorted a b c d e, shard 0 of 2 takes positions 0, 2 and 4, which are a,
    // c and e, printed in the given order e c a.
    for (const QString& name : {QStringLiteral("e"), QStringLiteral("c"), QStringLiteral("a"),
                                QStringLiteral("d"), QStringLiteral("b")})
        listed << m_root->path() + u'/' + name + QStringLiteral(".mp4");
    for (const QString& path : listed) {
        // Empty files are enough, since only dry runs follow and these print commands without
        // encoding.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    Run r = batch(QStringList{QStringLiteral("--dry-run"), QStringLiteral("--dest"), m_out,
                              QStringLiteral("--shard"), QStringLiteral("0/2")} +
                  listed);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(inputsOf(r.out), (QStringList{listed[0], listed[1], listed[2]})); // e c a
    r = batch(QStringList{QStringLiteral("--dry-run"), QStringLiteral("--dest"), m_out,
                          QStringLiteral("--shard"), QStringLiteral("1/2")} +
              listed);
    QCOMPARE(r.exitCode, 0);
    // Shard 1 of 2 takes positions 1 and 3, b and d, printed in the given order d then b.
    QCOMPARE(inputsOf(r.out), (QStringList{listed[3], listed[4]})); // d b
    QVERIFY(!QFileInfo::exists(m_out));
}

void TestShard::emptyShareIsNotAFailure()
{
    const QString video = m_root->path() + QStringLiteral("/clip.mp4");
    QVERIFY(Clips::makeClip(video));
    // One video has only position 0, so shard 2 of 3 is empty; that still exits 0, with a note on
    // standard error.
    const Run r =
        batch({QStringLiteral("--dest"), m_out, QStringLiteral("--shard"), QStringLiteral("2/3"), video});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.contains(QStringLiteral("shard 2/3 has none of the 1 videos found")), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(m_out));
}

// Three runs at the same time, each given the folder: every video is
// watermarked by exactly one of them, and two videos of the same name still
// get two names, whichever runs claim them.
void TestShard::threeShardsAtOnceIntoOneFolder()
{
    const QString in = m_root->path() + QStringLiteral("/in");
    // Ten inputs, some in subfolders. twin.mp4 and sub/twin.avi both land as twin.mp4, which
    // checks that two shards claiming the same name still get two files.
    const QStringList relative = {QStringLiteral("a.mp4"),     QStringLiteral("b.mkv"),
                                  QStringLiteral("c.avi"),     QStringLiteral("sub/d.mov"),
                                  QStringLiteral("sub/e.mp4"), QStringLiteral("sub/deeper/f.mp4"),
                                  QStringLiteral("Z.mp4"),     QStringLiteral("g h.mp4"),
                                  QStringLiteral("twin.mp4"),  QStringLiteral("sub/twin.avi")};
    QStringList inputs;
    for (const QString& r : relative) {
        const QString path = in + u'/' + r;
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(Clips::makeClip(path));
        inputs << path;
    }

    QObject owner;
    QList<QProcess*> runs;
    // All three are started before any is waited on, so they run at the same time into one folder.
    for (int k = 0; k < 3; ++k)
        runs << startBatch(
            {QStringLiteral("--dest"), m_out, QStringLiteral("--shard"), QStringLiteral("%1/3").arg(k), in},
            &owner);
    QStringList done;
    QList<qsizetype> shareSizes;
    for (QProcess* p : runs) {
        // Each result line is "status\tinput\toutput"; the input goes into done so the shares can
        // be checked against the inputs.
        const Run r = finish(p);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        shareSizes << r.out.size();
        for (const QString& line : r.out) {
            const QStringList parts = line.split(u'\t');
            QCOMPARE(parts.size(), 3);
            QCOMPARE(parts[0], QStringLiteral("OK"));
            QVERIFY2(Clips::probesAsVideo(parts[2]), qPrintable(parts[2]));
            done << parts[1];
        }
    }
    std::sort(shareSizes.begin(), shareSizes.end());
    // Ten videos over three shards, sorted by size: 3, 3 and 4.
    QCOMPARE(shareSizes, (QList<qsizetype>{3, 3, 4}));
    done.sort();
    inputs.sort();
    QCOMPARE(done, inputs);
    // Every output ends in .mp4 whatever its input was, and the second twin gets "twin (2).mp4". Z
    // sorts first under the default order.
    QCOMPARE(filesIn(m_out), (QStringList{"Z.mp4", "a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4", "f.mp4",
                                          "g h.mp4", "twin (2).mp4", "twin.mp4"}));
}

STAMPREEL_CORE_TEST_MAIN(TestShard)
#include "test_shard.moc"
