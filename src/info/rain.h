#pragma once

#include <QChar>
#include <QRgb>
#include <QString>

#include <array>
#include <functional>

// Where the rain draws, one character cell at a time. Coordinates are pixels.
class RainCanvas {
public:
    virtual ~RainCanvas() = default;
    // Everything black again.
    virtual void clear() = 0;
    // Fills a cell black.
    virtual void eraseCell(int x, int y, int width, int height) = 0;
    // Draws one character in a cell, on an opaque black background.
    virtual void drawCell(int x, int y, int width, int height, QChar c, QRgb color) = 0;
};

// A uniform random integer in [0, bound - 1]; bound is at least 1.
using RainRandom = std::function<int(int bound)>;

// A generator seeded from the system's entropy.
RainRandom DefaultRainRandom();

struct TRainDrop {
    int column = 0;     // grid column, 0-based
    int row = 0;        // grid row of the head, 0-based
    int speed = 1;      // the head moves one row every `speed` steps: 1, 2 or 3
    int brightness = 0; // 0 to 99
};

// The falling letters: drops of the alphabet's characters falling down the
// columns of a grid of 8 x 12 pixel cells, each leaving a trail of at most 40
// rows behind it. Each step touches only the cells that change.
class Rain {
public:
    static constexpr int MaxDrops = 5000;
    static constexpr int charWidth = 8;
    static constexpr int charHeight = 12;
    static constexpr int TrailRows = 40;

    Rain(RainCanvas& canvas, RainRandom random);

    QString rainAlphabet = QStringLiteral("zom");

    // Starts over on a bitmap of the given size: frameCount back to 0, then ResetRain.
    void InitRain(int bitmapWidth, int bitmapHeight);
    // Clears the canvas and seeds two drops per column; frameCount runs on.
    void ResetRain();
    void AddDrop();
    void StepRain();
    void DrawDrop(const TRainDrop& drop, QChar c);

    int matrixWidth() const { return m_matrixWidth; }
    int matrixHeight() const { return m_matrixHeight; }
    int dropCount() const { return m_dropCount; }
    int frameCount() const { return m_frameCount; }
    TRainDrop& drop(int i) { return m_drops[static_cast<size_t>(i)]; }
    const TRainDrop& drop(int i) const { return m_drops[static_cast<size_t>(i)]; }

    // The grid row whose cell a head in `row` clears: 40 rows up, counted
    // cyclically over matrixHeight + 1 rows.
    static int TailRow(int row, int matrixHeight);

    // The colour of a head (trail = false) or of the cell behind it.
    static QRgb DropColor(int brightness, bool trail);

private:
    int random(int bound) { return m_random(bound); }

    RainCanvas& m_canvas;
    RainRandom m_random;
    int m_bitmapWidth = 0;
    int m_bitmapHeight = 0;
    int m_matrixWidth = 0;
    int m_matrixHeight = 0;
    int m_frameCount = 0;
    int m_dropCount = 0;
    // A fixed capacity, never reallocated while the rain runs.
    std::array<TRainDrop, MaxDrops> m_drops{};
};
