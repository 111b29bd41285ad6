// stampreel-reader: reads media files for the program, one request per line
// (readerprotocol.h). It runs as a child of the program so that a file that
// crashes the media library or never ends takes down only this process.
//
//     stampreel-reader [--deadline-ms N]
//
// --deadline-ms: how long one request may take (default 20000); a request
// that runs out of time is answered "unchecked" as soon as the library
// next reads from the file. The program's own time limit covers the rest.
#include "mediacheck.h"
#include "readerprotocol.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A request longer than this is no request: a name is at most a few
// thousand bytes even when every byte is escaped.
constexpr size_t MaxRequestBytes = 64 * 1024;

// One line of standard input, without its line feed; false at the end of
// input. A line too long is read to its end and reported through tooLong.
bool readRequest(std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    int c = 0;
    bool any = false;
    while ((c = std::getchar()) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (line.size() < MaxRequestBytes)
            line += static_cast<char>(c);
        else
            tooLong = true;
    }
    return any; // a last line without its line feed still counts
}

void usage()
{
    std::fputs("usage: stampreel-reader [--deadline-ms N]\n"
               "Reads requests (\"probe PATH\", \"check PATH EXPECTED\") on standard input and\n"
               "answers each with one line of JSON.\n",
               stderr);
}

} // namespace

int main(int argc, char** argv)
{
    long deadlineMs = 20000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--deadline-ms") == 0 && i + 1 < argc) {
            char* end = nullptr;
            deadlineMs = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || deadlineMs <= 0) {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    // The answers are the only output; the library's messages about a
    // damaged file would only fill the program's error stream.
    av_log_set_level(AV_LOG_QUIET);

    std::string line;
    bool tooLong = false;
    while (readRequest(line, tooLong)) {
        using ReaderProtocol::Answer;
        Answer answer;
        ReaderProtocol::Request request;
        std::string error = "the request is too long";
        if (!tooLong && ReaderProtocol::parseRequest(line, request, error)) {
            const auto deadline = MediaCheck::Clock::now() + std::chrono::milliseconds(deadlineMs);
            answer = request.command == ReaderProtocol::Request::Command::Probe
                         ? MediaCheck::probe(request.path, deadline)
                         : MediaCheck::check(request.path, request.expected, deadline);
        } else {
            answer.verdict = Answer::Verdict::Unchecked;
            answer.reason = "The request was not understood.";
            answer.detail = error;
        }
        const std::string out = ReaderProtocol::answerLine(answer);
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
            return 1; // nobody is listening any more
    }
    return 0;
}
