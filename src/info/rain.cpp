/*
 * Animates falling-letter rain on a grid of character cells through a RainCanvas. InitRain fixes
 * the bitmap size and calls ResetRain, which derives the grid and seeds the drops. Each StepRain
 * then draws every drop's tail erase, dimmed trail cell and head, and moves the heads whose speed
 * divides the frame count. All randomness goes through the injected RainRandom, so a test can make
 * steps repeatable.
 */
#include "rain.h"

#include <random>

RainRandom DefaultRainRandom()
{
    // The engine sits behind a shared_ptr, so every copy of the returned function draws from one
    // shared state.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(*engine); };
}

Rain::Rain(RainCanvas& canvas, RainRandom random)
    : m_canvas(canvas), m_random(random ? std::move(random) : DefaultRainRandom())
{
}

void Rain::InitRain(int bitmapWidth, int bitmapHeight)
{
    m_frameCount = 0;
    m_bitmapWidth = bitmapWidth;
    m_bitmapHeight = bitmapHeight;
    ResetRain();
}

void Rain::ResetRain()
{
    m_canvas.clear();
    // Worked: an 800 x 600 bitmap gives 100 columns and 50 rows, so 200 drops.
    m_matrixWidth = m_bitmapWidth / charWidth;
    m_matrixHeight = m_bitmapHeight / charHeight;
    m_dropCount = 0;
    for (int i = 0; i < 2 * m_matrixWidth; ++i)
        AddDrop();
}

void Rain::AddDrop()
{
    // A grid without columns or rows has no place for a drop.
    if (m_dropCount >= MaxDrops || m_matrixWidth <= 0 || m_matrixHeight <= 0)
        return;
    TRainDrop& d = drop(m_dropCount);
    // Columns repeat every matrixWidth drops: with 100 columns, drops 0 and 100 share column 0.
    d.column = m_dropCount % m_matrixWidth;
    d.row = random(m_matrixHeight);
    d.speed = 1 + random(3);
    d.brightness = random(100);
    ++m_dropCount;
}

void Rain::StepRain()
{
    const int letters = static_cast<int>(rainAlphabet.size());
    for (int i = 0; i < m_dropCount; ++i) {
        TRainDrop& d = drop(i);
        if (letters > 0)
            DrawDrop(d, rainAlphabet.at(random(letters)));
        // Speed 2 moves only on even frames, speed 3 on every third frame.
        if (m_frameCount % d.speed == 0) {
            ++d.row;
            // With 50 rows a head runs through rows 0 to 51, then starts over at 0 with a new
            // speed and brightness.
            if (d.row > m_matrixHeight + 1) {
                d.row = 0;
                d.speed = 1 + random(3);
                d.brightness = random(100);
            }
        }
    }
    ++m_frameCount;
}

int Rain::TailRow(int row, int matrixHeight)
{
    int t = row - TrailRows;
    // Written as a division rather than a loop so that a tiny grid cannot
    // make it spin for long; the result is the same.
    if (t < 0) {
        const int cycle = matrixHeight + 1;
        // Example: row 10 with 50 rows gives t = -30 and a cycle of 51; one cycle is added, so the
        // result is 21.
        t += ((-t + cycle - 1) / cycle) * cycle;
    }
    return t;
}

QRgb Rain::DropColor(int brightness, bool trail)
{
    // Brightness 99 gives b = 252, so the head is (148, 252, 98); the trail uses 84, giving (49,
    // 84, 32).
    const int b = brightness * 255 / 100;
    const int v = trail ? b / 3 : b;
    return qRgb(v * 150 / 255, v, v * 100 / 255);
}

void Rain::DrawDrop(const TRainDrop& d, QChar c)
{
    const int x = d.column * charWidth;
    const int tail = TailRow(d.row, m_matrixHeight);
    // Erasing first means that, where the tail lands on the head's own cell, the head is still
    // drawn.
    m_canvas.eraseCell(x, tail * charHeight, charWidth, charHeight);
    if (d.row > 0)
        m_canvas.drawCell(x, (d.row - 1) * charHeight, charWidth, charHeight, c,
                          DropColor(d.brightness, true));
    m_canvas.drawCell(x, d.row * charHeight, charWidth, charHeight, c, DropColor(d.brightness, false));
}
