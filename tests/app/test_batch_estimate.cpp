// The time a batch has left, as the progress bar shows it while the batch runs.
#include "app/application.h"
#include "app/mainwindow.h"
#include "app/batchcontroller.h"
#include "app/optionspanel.h"
#include "app/videolistpanel.h"
#include "support/scripteddesktop.h"
#include "support/testing.h"
#include "videolist/videolist.h"
#include "support/clips.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// An encoder that takes a steady time per video whatever the machine is
// doing: it reports the clip's length and its progress at a fixed pace, then
// lets the real encoder write the file (a tiny clip, done in a moment).
const char* const PacedEncoder = R"(#!/bin/sh
echo "  Duration: 00:00:04.00, start: 0.000000, bitrate: 100 kb/s" >&2
for t in 1 2 3 4; do
  sleep 0.25
  printf 'frame=%d fps=10 q=2.0 size=1kB time=00:00:0%d.00 bitrate=1.0kbits/s speed=1x\r' "$t" "$t" >&2
done
exec "$REAL_FFMPEG" "$@"
)";

} // namespace

class TestBatchEstimate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void timeLeftAfterThreeOfTen();

private:
    QTemporaryDir m_root;
    QByteArray m_path;
};

void TestBatchEstimate::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString realEncoder = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString realProber = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    QVERIFY(!realEncoder.isEmpty() && !realProber.isEmpty());
    // The stand-in is found on PATH, with the real prober beside it, as the
    // batch looks for the prober of the encoder's own installation.
    const QString bin = m_root.path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    QFile script(bin + QStringLiteral("/ffmpeg"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(PacedEncoder);
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::link(realProber, bin + QStringLiteral("/ffprobe")));
    qputenv("REAL_FFMPEG", realEncoder.toLocal8Bit());
    m_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + m_path);
}

void TestBatchEstimate::cleanupTestCase()
{
    qputenv("PATH", m_path);
}

// Ten equal clips: once three are done, the time left shown is within a
// quarter of what the other seven really take.
void TestBatchEstimate::timeLeftAfterThreeOfTen()
{
    const QString work = m_root.path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    QVERIFY(Clips::prepareWorkFolder(work));
    const QString first = m_root.path() + QStringLiteral("/in/clip0.mp4");
    QVERIFY(QDir().mkpath(QFileInfo(first).absolutePath()));
    QVERIFY(Clips::makeClip(first, QString(), QString(), 4));

    ScriptedDesktop desktop;
    MainWindow form(desktop);
    form.optionsPanel->setWorkFolder(work);
    form.optionsPanel->destinationEdit->setText(m_root.path() + QStringLiteral("/out"));
    for (int i = 0; i < 10; ++i) {
        const QString path = m_root.path() + QStringLiteral("/in/clip%1.mp4").arg(i);
        QVERIFY(i == 0 || QFile::copy(first, path));
        form.videoListPanel->addVideo(path);
    }
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Read the bar the moment the third row is marked done (a row under way
    // shows its percentage), before anything else can change it.
    QString shownAtThree;
    QElapsedTimer sinceThree;
    connect(form.videoListPanel->videos, &QAbstractItemModel::dataChanged, this, [&] {
        const QString& third = form.videoListPanel->videos->status(2);
        if (shownAtThree.isEmpty() && !third.isEmpty() && !third.endsWith(u'%')) {
            sinceThree.start();
            shownAtThree = form.progressBar->text();
            Testing::saveScreenshot(&form, QStringLiteral("batch-time-left"));
        }
    });
    QTest::mouseClick(form.optionsPanel->startButton, Qt::LeftButton);
    QVERIFY(!form.optionsPanel->startButton->isEnabled());
    QVERIFY(form.progressBar->isTextVisible());
    QTRY_VERIFY_WITH_TIMEOUT(form.optionsPanel->startButton->isEnabled(), 90000);
    const double restTook = sinceThree.elapsed() / 1000.0;

    for (int i = 0; i < 10; ++i)
        QCOMPARE(form.videoListPanel->videos->status(i), QStringLiteral("OK"));
    static const QRegularExpression shape(QStringLiteral("^(\\d+)% - about (\\d+) s left$"));
    const QRegularExpressionMatch m = shape.match(shownAtThree);
    QVERIFY2(m.hasMatch(), qPrintable(shownAtThree));
    QCOMPARE(m.captured(1).toInt(), 30);
    const double estimate = m.captured(2).toDouble();
    qInfo("after three of ten: \"%s\"; the other seven took %.1f s", qPrintable(shownAtThree), restTook);
    QVERIFY2(qAbs(estimate - restTook) <= 0.25 * restTook,
             qPrintable(QStringLiteral("estimate %1 s, took %2 s").arg(estimate).arg(restTook)));
}

STAMPREEL_TEST_MAIN(TestBatchEstimate)
#include "test_batch_estimate.moc"
