/*
 * Parses a "K/N" shard spec and picks one shard's share of a list of videos. ParseShard splits the
 * text at '/', reads each half with readCount and checks 0 <= K < N, putting the first rule broken
 * into the optional error string. SelectShard ranks the videos by their encoded path bytes so that
 * every run numbers them alike, marks every count-th position from index, and hands back the
 * marked videos in the caller's order.
 */
#include "shard.h"

#include <QFile>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Digits only: no sign, no spaces, no base prefix, so that "+1", " 1" and
// "0x1" are refused rather than read as one.
std::optional<int> readCount(const QString& digits)
{
    // Nine digits at most keep value below 1e9, inside int's range, so the loop cannot overflow.
    // An empty half is refused.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

std::optional<Shard> ParseShard(const QString& text, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<Shard> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // "1/2/3" splits into three parts and "12" into one, so both are refused here.
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2)
        return fail(QStringLiteral("--shard is K/N, two whole numbers with 0 <= K < N: ") + text);
    const auto index = readCount(parts[0]);
    const auto count = readCount(parts[1]);
    if (!index || !count)
        return fail(QStringLiteral("--shard is K/N, two whole numbers with 0 <= K < N: ") + text);
    if (*count < 1)
        return fail(QStringLiteral("--shard needs at least 1 shard (N >= 1): ") + text);
    if (*index >= *count)
        return fail(QStringLiteral("--shard needs K below N (shards are numbered from 0): ") + text);
    return Shard{*index, *count};
}

QStringList SelectShard(const QStringList& videos, const Shard& shard)
{
    // Sorted by bytes, not by QString's UTF-16 order or the locale: both can
    // differ between machines and builds, bytes cannot.
    std::vector<QByteArray> names;
    names.reserve(size_t(videos.size()));
    for (const QString& video : videos)
        names.push_back(QFile::encodeName(video));
    std::vector<qsizetype> order(size_t(videos.size()));
    std::iota(order.begin(), order.end(), 0);
    // Stable, so identical byte names keep their order in the list.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return names[size_t(a)] < names[size_t(b)]; });
    std::vector<bool> chosen(size_t(videos.size()), false);
    // With five videos and shard 1/2, the sorted positions 1 and 3 are taken. Shard 0/1 takes all
    // five.
    for (size_t position = size_t(shard.index); position < order.size(); position += size_t(shard.count))
        chosen[size_t(order[position])] = true;
    QStringList mine;
    for (qsizetype i = 0; i < videos.size(); ++i) {
        if (chosen[size_t(i)])
            mine << videos[i];
    }
    return mine;
}
