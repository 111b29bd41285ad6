// One step of the about window's falling letters, against its 50 ms frame.
#include "info/aboutwindow.h"
#include "info/rain.h"
#include "info/rainimage.h"
#include "platform/nulldesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

namespace {

constexpr double FrameBudgetMs = 50.0; // the rain's timer interval
const QSize DesignSize(446, 374);

RainRandom seeded(unsigned seed)
{
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(*engine); };
}

void addBudget(benchmark::State& state)
{
    // Seconds per step, shown with its SI prefix (e.g. "180u" = 0.18 ms).
    state.counters["step"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("frame budget 50 ms");
}

// The step on the backing image, at the design size (110 drops).
void BM_RainStep(benchmark::State& state)
{
    const QSize size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    RainImage image(size);
    Rain rain(image, seeded(1));
    rain.InitRain(size.width(), size.height());
    for (auto _ : state) {
        rain.StepRain();
        benchmark::DoNotOptimize(image.takeChanged());
    }
    state.counters["drops"] = rain.dropCount();
    addBudget(state);
}
BENCHMARK(BM_RainStep)->Args({DesignSize.width(), DesignSize.height()})->Args({20000, 374});

// The window's whole frame: the step and the repaint of the changed cells.
void BM_AboutWindowFrame(benchmark::State& state)
{
    NullDesktop desktop;
    AboutWindowSetup setup;
    setup.product = QStringLiteral("Stampreel");
    setup.version = QStringLiteral("2.2");
    setup.random = seeded(2);
    AboutWindow box(desktop, std::move(setup));
    box.rainTimer->stop();
    box.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        box.stepRain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();
    }
    addBudget(state);
}
BENCHMARK(BM_AboutWindowFrame);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The figure that matters, in one line.
    RainImage image(DesignSize);
    Rain rain(image, seeded(3));
    rain.InitRain(DesignSize.width(), DesignSize.height());
    const int steps = 2000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < steps; ++i) {
        rain.StepRain();
        image.takeChanged();
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6 / steps;
    std::printf("one rain step at %dx%d (%d drops): %.4f ms; frame budget %.0f ms (%.3f%% of it)\n",
                DesignSize.width(), DesignSize.height(), rain.dropCount(), ms, FrameBudgetMs,
                100.0 * ms / FrameBudgetMs);
    return 0;
}
