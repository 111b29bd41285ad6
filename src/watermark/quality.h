#pragma once

#include "watermarkoptions.h"

#include <QStringList>

// The video encoder's settings for the quality asked for, by the output
// format (whose default encoder the Mpeg4 choice gets) and the encoder
// choice. Encoder Default gives none, so that the encoder's own defaults
// apply.
QStringList QualityArguments(OutputFormat format, EncoderChoice encoder, Quality quality);
