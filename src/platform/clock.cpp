/*
 * Reads the real clocks: steady-clock milliseconds for timing spans, and the local calendar date.
 */
#include "clock.h"

#include <chrono>

qint64 SystemClock::tickCount() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QDate SystemClock::today() const
{
    return QDate::currentDate();
}
