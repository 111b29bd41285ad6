/*
 * Exercises VideoList, a Qt item model of file paths with a status column, through its public
 * calls. Several tests run it under QAbstractItemModelTester, which checks the model's signals and
 * answers as rows change. The tests check that add keeps texts exactly and refuses only exact
 * repeats, and how display, decoration and escaped tool-tip roles read back. They also check that
 * removeRowsAt drops any set of indices while the duplicate index keeps step, even for rowsRemoved
 * listeners that query it mid-removal, and that clear empties both rows and index.
 */
#include "support/coretesting.h"
#include "videolist/videolist.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

// Reads path(i) for every row from 0 to count()-1, so a comparison sees the whole list in row
// order.
QStringList paths(const VideoList& list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.path(i);
    return out;
}

// Builds n rows named /v/0.mp4 to /v/(n-1).mp4, owned by parent; the names differ, so every add
// succeeds, and removeRows rebuilds the same names from i to test the index.
VideoList* listOf(int n, QObject* parent)
{
    auto* list = new VideoList(parent);
    for (int i = 0; i < n; ++i)
        list->add(QStringLiteral("/v/%1.mp4").arg(i));
    return list;
}

} // namespace

class TestVideoList : public QObject {
    Q_OBJECT
private slots:
    void ekleKeepsExactTexts()
    {
        VideoList list;
        // In QtTest mode any breach of the item-model rules during the adds below fails this test.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QStringList given = {
            QStringLiteral("/v/a.mp4"),
            QStringLiteral("/v/A.mp4"),  // letter case counts
            QStringLiteral("/v//a.mp4"), // no normalising
            QStringLiteral("/v/a.mp4"),  // duplicate: dropped
            QStringLiteral("relative.txt"),
            QString(), // no test of the text
            QString(),
        };
        QList<bool> added;
        for (const QString& p : given)
            added << list.add(p);
        // Traced: only the fourth text (a repeat of the first) and the second empty string are
        // refused; "/v/A.mp4" and "/v//a.mp4" count as new, so duplicates are judged on exact
        // text, and one empty string is accepted.
        QCOMPARE(added, (QList<bool>{true, true, true, false, true, true, false}));
        QCOMPARE(paths(list),
                 (QStringList{QStringLiteral("/v/a.mp4"), QStringLiteral("/v/A.mp4"),
                              QStringLiteral("/v//a.mp4"), QStringLiteral("relative.txt"), QString()}));
    }

    void newRowHasEmptyStatus()
    {
        VideoList list;
        list.setFileDecoration(QStringLiteral("video-icon"));
        list.add(QStringLiteral("/a.mp4"));
        list.add(QStringLiteral("/b.mp4"));
        list.setStatus(0, QStringLiteral("OK"));
        list.setStatus(1, QStringLiteral("Failed"));
        list.add(QStringLiteral("/c.mp4"));
        // A row added after others were given statuses starts with an empty status; earlier
        // statuses do not spill onto it.
        QCOMPARE(list.status(2), QString());
        QCOMPARE(list.data(list.index(0, VideoList::StatusColumn), Qt::DisplayRole).toString(),
                 QStringLiteral("OK"));
        QCOMPARE(list.data(list.index(2, VideoList::FileColumn), Qt::DisplayRole).toString(),
                 QStringLiteral("/c.mp4"));
        // The decoration set before any row existed still applies to later rows, and only in the
        // file column, as the next check shows for the status column.
        QCOMPARE(list.data(list.index(2, VideoList::FileColumn), Qt::DecorationRole).toString(),
                 QStringLiteral("video-icon"));
        QVERIFY(!list.data(list.index(2, VideoList::StatusColumn), Qt::DecorationRole).isValid());
        // Rows are read-only in the view.
        QVERIFY(!(list.flags(list.index(0, 0)) & Qt::ItemIsEditable));
        // Tool tips are drawn as markup when they look like it: a name that
        // does is escaped, so that it shows as it is.
        list.add(QStringLiteral("/<b>x</b> & y.mp4"));
        // The white-space:pre paragraph keeps spaces and line breaks as typed, and <, > and & are
        // escaped inside it.
        QCOMPARE(list.data(list.index(3, VideoList::FileColumn), Qt::ToolTipRole).toString(),
                 QStringLiteral("<p style='white-space:pre'>/&lt;b&gt;x&lt;/b&gt; &amp; y.mp4</p>"));
        QCOMPARE(list.data(list.index(3, VideoList::FileColumn), Qt::DisplayRole).toString(),
                 QStringLiteral("/<b>x</b> & y.mp4"));
        // A reason stays with its row, escaped the same way, until the
        // statuses are cleared.
        list.setStatus(3, QStringLiteral("Failed"), QStringLiteral("Bad <i>data</i> & more"));
        QCOMPARE(list.reason(3), QStringLiteral("Bad <i>data</i> & more"));
        QCOMPARE(list.data(list.index(3, VideoList::StatusColumn), Qt::ToolTipRole).toString(),
                 QStringLiteral("<p style='white-space:pre'>Bad &lt;i&gt;data&lt;/i&gt; &amp; more</p>"));
        // The file column's tool tip carries the reason on a second line, after a newline inside
        // the same paragraph.
        QCOMPARE(list.data(list.index(3, VideoList::FileColumn), Qt::ToolTipRole).toString(),
                 QStringLiteral("<p style='white-space:pre'>/&lt;b&gt;x&lt;/b&gt; &amp; y.mp4\n"
                                "Bad &lt;i&gt;data&lt;/i&gt; &amp; more</p>"));
        QCOMPARE(list.data(list.index(3, VideoList::StatusColumn), Qt::DisplayRole).toString(),
                 QStringLiteral("Failed"));
        // The fourth argument records an output path, read back by output().
        list.setStatus(2, QStringLiteral("OK"), QString(), QStringLiteral("/out/c.mp4"));
        QCOMPARE(list.output(2), QStringLiteral("/out/c.mp4"));
        // Rows stay; only status, reason, output and the tool tip built from them are reset.
        list.clearStatuses();
        QCOMPARE(list.status(0), QString());
        QCOMPARE(list.status(1), QString());
        QCOMPARE(list.reason(3), QString());
        QCOMPARE(list.output(2), QString());
        QCOMPARE(list.data(list.index(3, VideoList::StatusColumn), Qt::ToolTipRole).toString(), QString());
    }

    // Each row gives a list size and the indices to remove; in "duplicates and outside" the
    // repeated 1 and the -1, 5 and 99 outside a five-row list leave only row 1 to go.
    void removeRows_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("remove");
        QTest::newRow("none") << 5 << QList<int>{};
        QTest::newRow("one") << 5 << QList<int>{2};
        // Ten rows, with the runs 0-1 and 4-5 and the single 9 given out of order.
        QTest::newRow("runs, any order") << 10 << QList<int>{9, 0, 1, 5, 4};
        QTest::newRow("duplicates and outside") << 5 << QList<int>{1, 1, -1, 5, 99};
        QTest::newRow("all") << 4 << QList<int>{0, 1, 2, 3};
        QList<int> scattered;
        for (int i = 0; i < 1000; i += 3)
            scattered << i;
        // Every third index of 1000 rows, 334 in all, with no two next to each other.
        QTest::newRow("scattered") << 1000 << scattered;
    }
    void removeRows()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, remove);
        QObject owner;
        VideoList* list = listOf(size, &owner);
        QAbstractItemModelTester tester(list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList expected;
        // Built from the original paths before removal; out-of-range entries match no i and so add
        // nothing.
        for (int i = 0; i < size; ++i)
            if (!remove.contains(i))
                expected << list->path(i);
        list->removeRowsAt(remove);
        QCOMPARE(paths(*list), expected);
        // The index follows the rows: what is gone can come back, what stays
        // is still a duplicate.
        for (int i = 0; i < size; ++i) {
            const QString p = QStringLiteral("/v/%1.mp4").arg(i);
            QCOMPARE(list->contains(p), expected.contains(p));
            // add succeeds exactly for the paths that were removed, so after the loop every one of
            // the size paths is back.
            QCOMPARE(list->add(p), !expected.contains(p));
        }
        QCOMPARE(list->count(), size);
    }

    // Someone told of a removal may ask the list at once, before the other
    // pieces of the same removal are gone.
    void indexRightWhileRemoving()
    {
        QObject owner;
        VideoList* list = listOf(10, &owner);
        QList<bool> seen;
        // Runs on each rowsRemoved emission, appending three lookups, so each emission adds three
        // entries to seen.
        connect(list, &QAbstractItemModel::rowsRemoved, &owner, [&] {
            seen << list->contains(QStringLiteral("/v/9.mp4")) << list->contains(QStringLiteral("/v/8.mp4"))
                 << list->contains(QStringLiteral("/v/0.mp4"));
        });
        // Two emissions are expected: one for row 8 alone, then one for the run 0-1; the first
        // shows 0 still present, the second shows it gone.
        list->removeRowsAt({8, 1, 0});
        // First 8 goes, then 0 and 1: 9 stays throughout.
        QCOMPARE(seen, (QList<bool>{true, false, true, true, false, false}));
        QVERIFY(!list->add(QStringLiteral("/v/9.mp4")));
        // With three of ten rows gone, /v/9.mp4 has moved from row 9 to row 6.
        QCOMPARE(list->path(6), QStringLiteral("/v/9.mp4"));
    }

    void clearEmptiesRowsAndIndex()
    {
        QObject owner;
        VideoList* list = listOf(3, &owner);
        list->clear();
        QCOMPARE(list->count(), 0);
        // clear also empties the duplicate index, so a path added before is accepted again.
        QVERIFY(list->add(QStringLiteral("/v/0.mp4")));
    }
};

STAMPREEL_CORE_TEST_MAIN(TestVideoList)
#include "test_videolist.moc"
