#pragma once

#include "mediastream.h"
#include "watermarkoptions.h"

#include <QList>
#include <QString>
#include <QStringList>

// Which of an input's tracks go into the output, and how, when every track is
// to be kept. The watermark goes on the first video track that is not a
// cover picture; it is the output's first stream, mapped from the filter.
struct TrackPlan {
    // The input's tracks are known and every one the output can hold is
    // kept; false: the encoder's usual choice of tracks applies.
    bool keepAll = false;
    // The encoder's arguments after the watermarked picture's "-map": the
    // other tracks with their codecs, the metadata and the chapters.
    QStringList arguments;
    // What was left out and why, in plain words; empty when nothing was.
    QString note;
};

// Every track of an input with these streams (as the reader lists them;
// streamCount: how many the file has) that the output format can hold:
// audio copied where the container takes its codec and encoded to the
// container's usual codec otherwise; subtitles copied or turned into the
// container's text format; cover pictures, other video tracks and
// attachments copied where the container holds them. Whatever cannot go in
// is named in the note.
TrackPlan PlanTracks(const QList<MediaStream>& streams, int streamCount, OutputFormat format);

// For an input whose tracks could not be read: the encoder's usual choice,
// with why said in the note.
TrackPlan UsualTracks(const QString& why);

struct MediaReading;
// The plan from the reader's probe of the input: PlanTracks when it listed
// the streams of a readable video, UsualTracks with its reason otherwise.
TrackPlan TrackPlanFor(const MediaReading& reading, OutputFormat format);
