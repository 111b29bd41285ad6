#pragma once
// The line protocol of stampreel-reader, which reads media files for the
// program in a process of its own.
//
// The program writes one request per line on the reader's standard input;
// the reader answers each with exactly one line on its standard output, in
// the order the requests came, and flushes it. It works on one request at a
// time and ends with 0 when its standard input ends.
//
// Requests: words separated by single spaces, ended by a line feed.
//
//     probe PATH
//     check PATH EXPECTED
//
// PATH is the file's name as bytes, percent-encoded: '%', the space, every
// byte below 0x21 and the byte 0x7F are written as '%' and two hex digits
// (either case); any other byte may stand as itself or be written the same
// way. "/tmp/a b%<line feed>.mp4" is "/tmp/a%20b%25%0A.mp4". A name holds
// any byte but NUL (%00 is refused). A relative name is taken from the
// reader's working folder. A name is only ever a file's name: "-i", "pipe:0",
// "http://host/v.mp4" and "concat:a|b" name files like any other.
//
// EXPECTED is the duration of the video the file was made from, in seconds
// ('.' as the decimal point), or -1 when it is not known.
//
// probe reads the file's header: whether it is a media file, its first video
// stream and its duration. check judges an output made from a video of
// EXPECTED seconds: it decodes the first video frame and the last ones and
// measures how far the data really goes.
//
// Answers: one JSON object per line, always with every key:
//
//     {"verdict":"ok","reason":"","detail":"","readable":true,"video":true,
//      "duration":6.000000,"durationEstimated":false,"measured":5.960000,
//      "width":160,"height":120,"rotation":0,"displayWidth":160,
//      "displayHeight":120,"frameRate":10.000000,"streamCount":2,
//      "streams":[{"index":0,"type":"video","codec":"h264","language":"",
//      "title":"","attachedPicture":false,"textSubtitle":false},
//      {"index":1,"type":"audio","codec":"aac","language":"eng",
//      "title":"Commentary","attachedPicture":false,"textSubtitle":false}]}
//
// verdict   "ok"; "failed" with a reason in plain words (check: the output is
//           no good; probe: the file is no video that can be read);
//           "unchecked" when the reader could not tell (it ran out of time,
//           or the request was not understood), with a reason
// detail    the media library's own words on a failure, or ""
// readable  the file opened as a media file
// video     it has a video stream (a cover picture does not count)
// duration  the container's duration in seconds, or null when unknown
// durationEstimated  that duration is a guess from the bit rate
// measured  check: seconds from the file's start to the end of the last data
//           that could be read (frames and packets); null for probe
// width, height  the first video stream's picture size as stored
// rotation  degrees clockwise the picture is turned for display, 0..359
//           (mostly 0, 90, 180 or 270; from the display matrix, else the
//           "rotate" tag)
// displayWidth, displayHeight  the size once turned
// frameRate the video's frame rate, 0 when unknown
// streamCount  the streams of the file that can be read, 0 when it did not
//           open; a track the file keeps for itself (the chapter track of an
//           MP4) is not one
// streams   those streams in the file's order, as many as fit in 32 KB:
//           index  the stream's number in the file (ffmpeg's "0:index")
//           type   "video", "audio", "subtitle", "data", "attachment" or
//                  "unknown"
//           codec  the codec's short name ("aac", "subrip", "mjpeg", ...)
//           language, title  the stream's tags, or "" (at most 128 bytes,
//                  control characters as spaces)
//           attachedPicture  a cover picture rather than a moving picture
//           textSubtitle     subtitles as text only (which can be converted
//                  to another text format), not as pictures
//
// Numbers that are not known are 0 (null for the two durations).

#include <string>
#include <string_view>
#include <vector>

namespace ReaderProtocol {

struct Request {
    enum class Command { Probe, Check };
    Command command = Command::Probe;
    std::string path;
    double expected = -1; // check: the input's duration in seconds, below 0 when unknown
};

// Parses one request line (without its line feed). False, with a short
// description in error, when the line is not a request.
bool parseRequest(std::string_view line, Request& request, std::string& error);

// Undoes the percent-encoding of a name. False on a bad escape or a NUL.
bool decodePath(std::string_view word, std::string& path);

struct Answer {
    enum class Verdict { Ok, Failed, Unchecked };
    Verdict verdict = Verdict::Unchecked;
    std::string reason;
    std::string detail;
    bool readable = false;
    bool video = false;
    double duration = -1; // below 0: unknown
    bool durationEstimated = false;
    double measured = -1; // below 0: unknown or not measured
    int width = 0;
    int height = 0;
    int rotation = 0;
    int displayWidth = 0;
    int displayHeight = 0;
    double frameRate = 0;

    struct Stream {
        int index = 0;
        std::string type;
        std::string codec;
        std::string language;
        std::string title;
        bool attachedPicture = false;
        bool textSubtitle = false;
    };
    int streamCount = 0;
    std::vector<Stream> streams;
};

// The answer as one line of JSON, with its line feed.
std::string answerLine(const Answer& answer);

// A stream tag as answers carry it: control characters as spaces, cut to
// at most maxBytes without splitting a character.
std::string tagText(std::string_view text, size_t maxBytes = 128);

// Text as a JSON string, quotes included.
std::string jsonString(std::string_view text);

} // namespace ReaderProtocol
