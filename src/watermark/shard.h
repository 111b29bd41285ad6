#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// One of count runs that split a batch between them without talking to each
// other: each run takes every count-th video of one order that all runs agree
// on, starting at index.
struct Shard {
    int index = 0;
    int count = 1;
};

// Reads "K/N": two decimal numbers (digits only) with 0 <= K < N. Returns
// nothing and sets *error to a message naming the fault otherwise.
std::optional<Shard> ParseShard(const QString& text, QString* error = nullptr);

// The videos that belong to this shard. The videos are put in the order of
// their paths' bytes as the system stores them, so that every run seeing the
// same paths numbers them alike whatever order it listed them in; a video is
// taken when its position in that order, modulo count, is index. The chosen
// videos come back in the order they have in the list given.
QStringList SelectShard(const QStringList& videos, const Shard& shard);
