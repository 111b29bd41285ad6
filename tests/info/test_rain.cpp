/*
 * Tests the rain model against a recording canvas and scripted or seeded random sources, then
 * against the image-backed canvas. InitRain sizes the grid from a bitmap in 8 x 12 cells, clears
 * the canvas and deals the drops; StepRain counts a frame and, for each drop, erases its tail and
 * draws a trail cell and a head, moving a drop only on frames its speed allows and restarting it
 * at the top once it passes row matrixHeight + 1. ResetRain deals fresh drops without touching the
 * frame count, and RainImage reports the rectangle of each cell it changes.
 */
#include "info/rain.h"
#include "info/rainimage.h"
#include "support/testing.h"

#include <QList>

#include <random>

namespace {

// Records every cell the rain touches, as grid cells.
struct RecordingCanvas : RainCanvas {
    // One canvas call; erase ops carry no character and a zero colour.
    struct Op {
        bool erase;
        int column;
        int row;
        QChar c;
        QRgb color;
    };
    QList<Op> ops;
    int clears = 0;

    // Counts the clear and drops the recorded ops, so ops only ever holds what came after the last
    // clear.
    void clear() override
    {
        ++clears;
        ops.clear();
    }
    // Fails unless each cell is exactly one character cell, then stores its grid position by
    // dividing the pixel position by the cell size.
    void eraseCell(int x, int y, int w, int h) override
    {
        QCOMPARE(w, Rain::charWidth);
        QCOMPARE(h, Rain::charHeight);
        ops.append({true, x / w, y / h, QChar(), 0});
    }
    void drawCell(int x, int y, int w, int h, QChar c, QRgb color) override
    {
        QCOMPARE(w, Rain::charWidth);
        QCOMPARE(h, Rain::charHeight);
        ops.append({false, x / w, y / h, c, color});
    }
};

// Answers from a queue (0 when it runs dry) and records each bound asked for.
struct ScriptedRandom {
    QList<int> answers;
    QList<int> bounds;

    // The returned function holds this, so the ScriptedRandom must outlive the Rain using it;
    // answers are clamped to 0..bound - 1, so a value too large for a draw becomes the top of its
    // range.
    RainRandom generator()
    {
        return [this](int bound) {
            bounds.append(bound);
            const int v = answers.isEmpty() ? 0 : answers.takeFirst();
            return qBound(0, v, bound - 1);
        };
    }
};

// The same repeatable source as the about tests use; copies share one engine.
RainRandom seeded(unsigned seed)
{
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(*engine); };
}

} // namespace

class TestRain : public QObject {
    Q_OBJECT
private slots:
    // Worked: 446 / 8 = 55 columns, 374 / 12 = 31 rows, two drops per column = 110; 7 pixels make
    // no column and 11 make no row, and either leaves no drops; the last row expects 5000 drops
    // for 3000 columns, fewer than two each.
    void grid_data()
    {
        QTest::addColumn<QSize>("bitmap");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("drops");
        QTest::newRow("design size") << QSize(446, 374) << 55 << 31 << 110;
        QTest::newRow("exact cells") << QSize(800, 600) << 100 << 50 << 200;
        QTest::newRow("narrower than a cell") << QSize(7, 300) << 0 << 25 << 0;
        QTest::newRow("lower than a cell") << QSize(300, 11) << 37 << 0 << 0;
        QTest::newRow("more columns than drops") << QSize(8 * 3000, 120) << 3000 << 10 << 5000;
    }
    void grid()
    {
        QFETCH(QSize, bitmap);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(int, drops);
        RecordingCanvas canvas;
        Rain rain(canvas, seeded(1));
        rain.InitRain(bitmap.width(), bitmap.height());
        QCOMPARE(rain.matrixWidth(), columns);
        QCOMPARE(rain.matrixHeight(), rows);
        QCOMPARE(rain.dropCount(), drops);
        QCOMPARE(canvas.clears, 1);
        // qMax keeps the list non-empty with no columns; with no drops the loop never runs, so i %
        // columns is never taken with zero columns.
        QList<int> perColumn(qMax(columns, 1), 0);
        for (int i = 0; i < rain.dropCount(); ++i) {
            const TRainDrop& d = rain.drop(i);
            // Drops are dealt to columns in turn: drop i falls in column i % columns.
            QCOMPARE(d.column, i % columns);
            ++perColumn[d.column];
            QVERIFY(d.row >= 0 && d.row < rows);
            QVERIFY(d.speed >= 1 && d.speed <= 3);
            QVERIFY(d.brightness >= 0 && d.brightness <= 99);
        }
        // The two-per-column check applies only when there are exactly two drops for each column,
        // which the 5000-drop row is not.
        if (drops > 0 && drops == 2 * columns)
            for (int n : perColumn)
                QCOMPARE(n, 2);
        rain.StepRain(); // a grid without drops steps without drawing
        QCOMPARE(rain.frameCount(), 1);
    }

    void addDropTakesItsValuesFromTheGenerator()
    {
        RecordingCanvas canvas;
        ScriptedRandom random;
        Rain rain(canvas, random.generator());
        random.answers = {7, 2, 42}; // the first drop; the rest get zeros
        rain.InitRain(446, 374);
        // The first three draws are the row below 31, the speed below 3 and the brightness below
        // 100; answers 7, 2 and 42 give row 7, speed 3 and brightness 42, so speed is the answer
        // plus one, as the second drop's zero giving speed 1 confirms.
        QCOMPARE(random.bounds.mid(0, 3), (QList<int>{31, 3, 100}));
        const TRainDrop& d = rain.drop(0);
        QCOMPARE(d.row, 7);
        QCOMPARE(d.speed, 3);
        QCOMPARE(d.brightness, 42);
        QCOMPARE(rain.drop(1).speed, 1);
    }

    // The rows fit a tail 40 rows above the head, lifted by matrixHeight + 1 while negative: row 5
    // of 30 gives -35, -4, then 27; row 40 gives 0 with no wrap; on a one-row grid each lift adds
    // 2, so row 5 gives 1 and row 2 gives 0.
    void tailRow_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("matrixHeight");
        QTest::addColumn<int>("tail");
        QTest::newRow("row 5 of 30") << 5 << 30 << 27;
        QTest::newRow("row 0 of 30") << 0 << 30 << 22;
        QTest::newRow("row 39 of 30") << 39 << 30 << 30;
        QTest::newRow("row 40: no wrap") << 40 << 30 << 0;
        QTest::newRow("row 45") << 45 << 60 << 5;
        QTest::newRow("several wraps") << 5 << 1 << 1;
        QTest::newRow("one row grid, row 2") << 2 << 1 << 0;
    }
    void tailRow()
    {
        QFETCH(int, row);
        QFETCH(int, matrixHeight);
        QFETCH(int, tail);
        QCOMPARE(Rain::TailRow(row, matrixHeight), tail);
    }

    void drawDropErasesTheTailAndDrawsTrailAndHead()
    {
        RecordingCanvas canvas;
        Rain rain(canvas, seeded(2));
        // 80 / 8 gives 10 columns and 360 / 12 gives 30 rows.
        rain.InitRain(8 * 10, 12 * 30); // 10 x 30 cells
        QCOMPARE(rain.matrixHeight(), 30);
        // Drops the ops InitRain left, so only DrawDrop's calls are seen.
        canvas.ops.clear();
        // The fields are column, row, speed and brightness; the tail erase lands at TailRow(5, 30)
        // = 27, the trail one row above the head at row 4 in trail colour, and the head at row 5.
        rain.DrawDrop(TRainDrop{4, 5, 1, 99}, QLatin1Char('o'));
        QCOMPARE(canvas.ops.size(), 3);
        QVERIFY(canvas.ops[0].erase);
        QCOMPARE(canvas.ops[0].column, 4);
        QCOMPARE(canvas.ops[0].row, 27);
        QVERIFY(!canvas.ops[1].erase);
        QCOMPARE(canvas.ops[1].row, 4);
        QCOMPARE(canvas.ops[1].color, Rain::DropColor(99, true));
        QCOMPARE(canvas.ops[2].row, 5);
        QCOMPARE(canvas.ops[2].color, Rain::DropColor(99, false));
        QCOMPARE(canvas.ops[2].c, QLatin1Char('o'));
    }

    void headInRowZeroDrawsNoTrail()
    {
        RecordingCanvas canvas;
        Rain rain(canvas, seeded(3));
        rain.InitRain(80, 360);
        canvas.ops.clear();
        rain.DrawDrop(TRainDrop{2, 0, 1, 50}, QLatin1Char('z'));
        // A head in row 0 has no row above it, so only the tail erase at TailRow(0, 30) = 22 and
        // the head are recorded.
        QCOMPARE(canvas.ops.size(), 2);
        QVERIFY(canvas.ops[0].erase);
        QCOMPARE(canvas.ops[0].row, 22);
        QVERIFY(!canvas.ops[1].erase);
        QCOMPARE(canvas.ops[1].row, 0);
    }

    // Each trail colour is its head colour divided by three and rounded down: 148, 252, 98 become
    // 49, 84, 32, and 74, 127, 49 become 24, 42, 16; brightness 0 is black.
    void colors_data()
    {
        QTest::addColumn<int>("brightness");
        QTest::addColumn<bool>("trail");
        QTest::addColumn<QRgb>("color");
        QTest::newRow("brightest head") << 99 << false << qRgb(148, 252, 98);
        QTest::newRow("brightest trail") << 99 << true << qRgb(49, 84, 32);
        QTest::newRow("darkest head") << 0 << false << qRgb(0, 0, 0);
        QTest::newRow("middle head") << 50 << false << qRgb(74, 127, 49);
        QTest::newRow("middle trail") << 50 << true << qRgb(24, 42, 16);
    }
    void colors()
    {
        QFETCH(int, brightness);
        QFETCH(bool, trail);
        QFETCH(QRgb, color);
        QCOMPARE(Rain::DropColor(brightness, trail), color);
    }

    void speedThreeMovesEveryThirdStepWithANewCharacterEachStep()
    {
        RecordingCanvas canvas;
        ScriptedRandom random;
        Rain rain(canvas, random.generator());
        // 8 x 360 gives one column of 30 rows and so two drops, both overwritten below.
        rain.InitRain(8, 12 * 30); // one column, two drops
        rain.drop(0) = TRainDrop{0, 5, 3, 60};
        rain.drop(1) = TRainDrop{0, 10, 1, 60};
        QList<int> rows;
        QString heads;
        // Two answers per step, one per drop; the first drop's answers 0, 1, 2, 1, 0, 2 give its
        // heads z, o, m, o, z, m.
        random.answers = {0, 0, 1, 0, 2, 0, 1, 0, 0, 0, 2, 0};
        for (int step = 0; step < 6; ++step) {
            canvas.ops.clear();
            rain.StepRain();
            rows.append(rain.drop(0).row);
            // Ops 0 to 2 belong to the first drop: its tail erase, its trail and its head.
            heads.append(canvas.ops[2].c); // the first drop's head
        }
        // Frames 0 and 3 move it; the two steps between only redraw its head.
        QCOMPARE(rows, (QList<int>{6, 6, 6, 7, 7, 7}));
        QCOMPARE(heads, QStringLiteral("zomozm"));
        // The speed-1 drop moves every step: 10 plus 6 steps is 16.
        QCOMPARE(rain.drop(1).row, 16);
        QCOMPARE(rain.frameCount(), 6);
    }

    void restartsPastTheBottom()
    {
        RecordingCanvas canvas;
        ScriptedRandom random;
        Rain rain(canvas, random.generator());
        rain.InitRain(8, 12 * 30);
        const int h = rain.matrixHeight();
        rain.drop(0) = TRainDrop{0, h, 1, 10};     // moves to h + 1: still falling
        rain.drop(1) = TRainDrop{0, h + 1, 1, 20}; // moves past h + 1: restarts
        random.bounds.clear();
        // The first two answers go to one draw below 3 for each drop; 2 and 77 then become the
        // restarted drop's speed 3 and its brightness.
        random.answers = {0, 1, 2, 77};
        rain.StepRain();
        QCOMPARE(rain.drop(0).row, h + 1);
        QCOMPARE(rain.drop(0).brightness, 10);
        // A restart puts the drop at row 0 in its own column without drawing a row.
        QCOMPARE(rain.drop(1).row, 0);
        QCOMPARE(rain.drop(1).column, 0);
        QCOMPARE(rain.drop(1).speed, 3);
        QCOMPARE(rain.drop(1).brightness, 77);
        QCOMPARE(random.bounds, (QList<int>{3, 3, 3, 100}));
    }

    void resetKeepsTheFrameCountAndReseeds()
    {
        RecordingCanvas canvas;
        Rain rain(canvas, seeded(4));
        rain.InitRain(446, 374);
        rain.StepRain();
        rain.StepRain();
        // ResetRain clears the canvas again and deals 110 fresh drops but keeps the two frames;
        // only InitRain sets the count back to 0.
        rain.ResetRain();
        QCOMPARE(rain.frameCount(), 2);
        QCOMPARE(rain.dropCount(), 110);
        QCOMPARE(canvas.clears, 2);
        rain.InitRain(446, 374);
        QCOMPARE(rain.frameCount(), 0);
    }

    // Each drop touches at most its tail, its trail cell and its head, all
    // inside the grid's columns and its rows 0 to matrixHeight + 1.
    void aStepTouchesAtMostThreeCellsPerDrop()
    {
        RecordingCanvas canvas;
        Rain rain(canvas, seeded(5));
        rain.InitRain(446, 374);
        // Three hundred seeded steps let many drops pass the bottom and restart; each step's ops
        // are read as groups that start at an erase.
        for (int step = 0; step < 300; ++step) {
            canvas.ops.clear();
            rain.StepRain();
            QVERIFY(canvas.ops.size() <= 3 * rain.dropCount());
            int i = 0;
            for (int d = 0; d < rain.dropCount(); ++d) {
                QVERIFY(canvas.ops[i].erase); // every drop starts with its tail
                const int column = canvas.ops[i].column;
                int cells = 1;
                ++i;
                while (i < canvas.ops.size() && !canvas.ops[i].erase) {
                    QCOMPARE(canvas.ops[i].column, column);
                    QVERIFY(canvas.ops[i].row >= 0 && canvas.ops[i].row <= rain.matrixHeight() + 1);
                    ++cells;
                    ++i;
                }
                // Two cells is a head in row 0 with no trail; three is tail, trail and head.
                QVERIFY(cells == 2 || cells == 3);
            }
            QCOMPARE(i, canvas.ops.size());
        }
    }

    // The backing image changes only inside the cells a step reports.
    void imageChangesOnlyInTheReportedCells()
    {
        // RainImage is both the canvas and the record of the cells it changed.
        RainImage image(QSize(446, 374));
        Rain rain(image, seeded(6));
        rain.InitRain(446, 374);
        // InitRain's clear reports the whole image as changed.
        QCOMPARE(image.takeChanged(), (QList<QRect>{QRect(0, 0, 446, 374)}));
        for (int step = 0; step < 20; ++step) {
            const QImage before = image.image().copy();
            rain.StepRain();
            QRegion changed;
            const QList<QRect> cells = image.takeChanged();
            // takeChanged empties the record, so each step's list holds only that step's cells.
            QVERIFY(cells.size() <= 3 * rain.dropCount());
            for (const QRect& r : cells) {
                QCOMPARE(r.size(), QSize(8, 12));
                changed += r;
            }
            const QImage& after = image.image();
            for (int y = 0; y < after.height(); ++y)
                for (int x = 0; x < after.width(); ++x)
                    if (before.pixel(x, y) != after.pixel(x, y) && !changed.contains(QPoint(x, y)))
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 changed outside").arg(x).arg(y)));
        }
        // Something green fell.
        bool green = false;
        for (int y = 0; y < image.image().height() && !green; ++y)
            for (int x = 0; x < image.image().width() && !green; ++x)
                green = qGreen(image.image().pixel(x, y)) > 0;
        QVERIFY(green);
    }
};

STAMPREEL_TEST_MAIN(TestRain)
#include "test_rain.moc"
