/*
 * Reads request lines and writes answer lines for the reader. parseRequest splits a line into at
 * most three words, checks the command against its word count, parses EXPECTED as a plain decimal
 * and then decodes PATH. answerLine builds one JSON object from an Answer, passing every string
 * through jsonString, which keeps valid UTF-8 and turns stray bytes into U+FFFD. The stream list
 * is cut at a byte budget, and tagText trims tags by whole characters. No state is kept between
 * calls.
 */
#include "readerprotocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ReaderProtocol {

namespace {

// Gives 0..15 for a hex digit of either case and -1 for anything else, which decodePath treats as
// a bad escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The words of a line split at single spaces; an empty word (two spaces in a
// row, or one at either end) makes the line no request.
bool splitWords(std::string_view line, std::string_view* words, int capacity, int& count)
{
    count = 0;
    size_t begin = 0;
    for (;;) {
        const size_t space = line.find(' ', begin);
        const std::string_view word =
            line.substr(begin, space == std::string_view::npos ? std::string_view::npos : space - begin);
        // With capacity 3, a fourth word fails here, so "check a 1 x" is refused rather than cut
        // short. In "probe  a", the second space starts an empty word.
        if (word.empty() || count == capacity)
            return false;
        words[count++] = word;
        if (space == std::string_view::npos)
            return true;
        begin = space + 1;
    }
}

// A plain decimal number: strtod alone would also take "inf", "nan" and hex.
bool parseSeconds(std::string_view word, double& value)
{
    if (word.empty() || word.size() > 40)
        return false;
    for (const char c : word) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    }
    const std::string text(word);
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The character filter still lets through text like "1-2". strtod stops at the '-', end falls
    // short of the string's end, and the word is refused.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// The length of the valid UTF-8 sequence at text[i], or 0 when there is none.
size_t utf8Length(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    // C0 and C1 could only start overlong two-byte forms, and lead bytes above F4 would give code
    // points past 0x10FFFF, so all of them return 0.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // min refuses overlong forms: E0 80 80 yields code 0, which is below 0x800. UTF-16 surrogate
    // values are refused as well.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string number(double value)
{
    // A non-finite value would print as "inf" or "nan", which is not valid JSON, so it becomes
    // "0".
    if (!std::isfinite(value))
        return "0";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

std::string seconds(double value)
{
    // Negative or non-finite durations become JSON null, matching the "below 0: unknown" fields.
    return value >= 0 && std::isfinite(value) ? number(value) : "null";
}

const char* verdictName(Answer::Verdict verdict)
{
    switch (verdict) {
    case Answer::Verdict::Ok:
        return "ok";
    case Answer::Verdict::Failed:
        return "failed";
    case Answer::Verdict::Unchecked:
        break;
    }
    // Unchecked, like any value outside the enum, falls through to "unchecked".
    return "unchecked";
}

} // namespace

bool decodePath(std::string_view word, std::string& path)
{
    path.clear();
    path.reserve(word.size());
    for (size_t i = 0; i < word.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (c == '%') {
            // An escape needs two more bytes. For "%4", i + 2 is 2, which is not below the size 2,
            // so it is refused.
            if (i + 2 >= word.size())
                return false; // cut short
            const int high = hexValue(word[i + 1]);
            const int low = hexValue(word[i + 2]);
            if (high < 0 || low < 0)
                return false;
            const char decoded = static_cast<char>(high * 16 + low);
            // A decoded NUL is refused, as the protocol allows any byte but NUL.
            if (decoded == '\0')
                return false;
            path += decoded;
            i += 2;
        } else if (c < 0x21 || c == 0x7F) {
            return false; // must have been encoded
        } else {
            path += static_cast<char>(c);
        }
    }
    // An empty result can only come from an empty word.
    return !path.empty();
}

bool parseRequest(std::string_view line, Request& request, std::string& error)
{
    std::string_view words[3];
    int count = 0;
    if (!splitWords(line, words, 3, count)) {
        error = "expected \"probe PATH\" or \"check PATH EXPECTED\"";
        return false;
    }
    // The word count must match the command, so "probe a b" and "check a" are refused.
    if (words[0] == "probe" && count == 2) {
        request.command = Request::Command::Probe;
        // Probe resets expected, so a reused Request carries no value from an earlier check.
        request.expected = -1;
    } else if (words[0] == "check" && count == 3) {
        request.command = Request::Command::Check;
        if (!parseSeconds(words[2], request.expected)) {
            error = "EXPECTED is not a number";
            return false;
        }
    } else {
        error = "expected \"probe PATH\" or \"check PATH EXPECTED\"";
        return false;
    }
    // The path is decoded only after the command is accepted, so a bad command reports the command
    // error.
    if (!decodePath(words[1], request.path)) {
        error = "PATH is not a percent-encoded name";
        return false;
    }
    return true;
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const size_t length = utf8Length(text, i)) {
            out.append(text.substr(i, length));
            // The loop adds one more, so i lands just past the copied character.
            i += length - 1;
        } else {
            out += "\\ufffd"; // a byte that is no part of a character
        }
    }
    out += '"';
    return out;
}

std::string tagText(std::string_view text, size_t maxBytes)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A whole character, or one byte that is no part of one.
        const size_t length = c >= 0x80 ? std::max<size_t>(1, utf8Length(text, i)) : 1;
        // Stops before a character that would cross maxBytes instead of splitting it. With 127
        // bytes out and a two-byte character next, the result stays at 127.
        if (out.size() + length > maxBytes)
            break;
        // A control byte is below 0x80, so its length is 1 and one space replaces exactly one
        // byte.
        if (c < 0x20 || c == 0x7F)
            out += ' ';
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

namespace {

std::string streamObject(const Answer::Stream& s)
{
    // Keys are written in a fixed order, and every key is present even when its value is empty.
    std::string o = "{\"index\":" + std::to_string(s.index);
    o += ",\"type\":" + jsonString(s.type);
    o += ",\"codec\":" + jsonString(s.codec);
    o += ",\"language\":" + jsonString(s.language);
    o += ",\"title\":" + jsonString(s.title);
    o += std::string(",\"attachedPicture\":") + (s.attachedPicture ? "true" : "false");
    o += std::string(",\"textSubtitle\":") + (s.textSubtitle ? "true" : "false");
    o += "}";
    return o;
}

// The program reads answers of up to 64 KB; the list leaves room for the rest.
constexpr size_t StreamsBudget = 32 * 1024;

} // namespace

std::string answerLine(const Answer& a)
{
    std::string line = "{\"verdict\":";
    line += jsonString(verdictName(a.verdict));
    line += ",\"reason\":" + jsonString(a.reason);
    line += ",\"detail\":" + jsonString(a.detail);
    line += std::string(",\"readable\":") + (a.readable ? "true" : "false");
    line += std::string(",\"video\":") + (a.video ? "true" : "false");
    line += ",\"duration\":" + seconds(a.duration);
    line += std::string(",\"durationEstimated\":") + (a.durationEstimated ? "true" : "false");
    line += ",\"measured\":" + seconds(a.measured);
    line += ",\"width\":" + std::to_string(a.width);
    line += ",\"height\":" + std::to_string(a.height);
    line += ",\"rotation\":" + std::to_string(a.rotation);
    line += ",\"displayWidth\":" + std::to_string(a.displayWidth);
    line += ",\"displayHeight\":" + std::to_string(a.displayHeight);
    line += ",\"frameRate\":" + number(a.frameRate);
    line += ",\"streamCount\":" + std::to_string(a.streamCount);
    std::string streams;
    for (const Answer::Stream& s : a.streams) {
        const std::string object = streamObject(s);
        // The +1 reserves room for a comma, counted even for the first object. Breaking rather
        // than skipping keeps the list a prefix in file order.
        if (streams.size() + object.size() + 1 > StreamsBudget)
            break; // streamCount tells that more were left unlisted
        streams += streams.empty() ? "" : ",";
        streams += object;
    }
    line += ",\"streams\":[" + streams + "]";
    line += "}\n";
    return line;
}

} // namespace ReaderProtocol
