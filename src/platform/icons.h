#pragma once

#include <QIcon>
#include <QString>

// The program's icons, looked up by name ("exit", "file-video", "add-video", ...).
namespace Icons {
QIcon get(const QString& name);
// An icon that shows disabledName while its control is disabled.
QIcon withDisabled(const QString& name, const QString& disabledName, QSize size);
} // namespace Icons
