#pragma once
// What stampreel-reader does with one file, over FFmpeg's libraries.

#include "readerprotocol.h"

#include <chrono>
#include <string>

namespace MediaCheck {

using Clock = std::chrono::steady_clock;

// The container, the first video stream and the duration, from the header
// (and what the library reads to complete it). Nothing is decoded beyond
// that.
ReaderProtocol::Answer probe(const std::string& path, Clock::time_point deadline);

// Judges an output made from a video of expectedSeconds (below 0: unknown).
// It is ok only when it opens, has a video stream, its first frame decodes,
// frames decode near its end, and its data reaches as far as the input's
// duration and its own header say, within half a second or 2%, whichever is
// larger.
ReaderProtocol::Answer check(const std::string& path, double expectedSeconds, Clock::time_point deadline);

// How far a duration may fall short of the one it should have.
double tolerance(double seconds);

} // namespace MediaCheck
