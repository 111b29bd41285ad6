#pragma once

#include "watermarkoptions.h"

#include <QString>
#include <functional>

// destination + "/" + the input's name without its last extension + "." +
// the format's extension. A relative destination is taken from the current
// folder, since the encoder runs elsewhere.
QString OutputPathFor(const QString& inputPath, const QString& destination, OutputFormat format);

// The path itself, or with " (2)", " (3)", ... before the extension: the
// first at which nothing exists yet (a link, even a broken one, and a folder
// count as taken, so nothing is ever written through or over them).
// alsoTaken adds names that are spoken for without existing yet.
QString UniqueFileName(const QString& path, const std::function<bool(const QString&)>& alsoTaken = {});

// Claims the first free name after path (as UniqueFileName finds it) with an
// empty file, so that no other run picks it meanwhile. When a name cannot be
// claimed for another reason than being taken (a folder that cannot be
// written or does not exist), it is used all the same and the encoder
// reports the problem.
QString ClaimFreeName(const QString& path);
