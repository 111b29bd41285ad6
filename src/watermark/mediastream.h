#pragma once

#include <QString>

// One stream of a media file as the reader lists it.
struct MediaStream {
    enum class Type { Video, Audio, Subtitle, Data, Attachment, Unknown };
    int index = 0; // its number in the file, as the encoder's "0:index" names it
    Type type = Type::Unknown;
    QString codec; // the encoder's short name: "aac", "subrip", "mjpeg", ...
    QString language;
    QString title;
    bool attachedPicture = false; // a cover picture, not a moving picture
    bool textSubtitle = false;    // subtitles as text rather than as pictures

    bool operator==(const MediaStream&) const = default;
};
