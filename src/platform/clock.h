#pragma once

#include <QDate>
#include <QtGlobal>

// Time as the program reads it; tests give their own.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a steady clock; only differences mean anything.
    virtual qint64 tickCount() const = 0;
    virtual QDate today() const = 0;
};

class SystemClock : public Clock {
public:
    qint64 tickCount() const override;
    QDate today() const override;
};
