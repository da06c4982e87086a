#pragma once

#include <QDateTime>

// Source of the current moment; tests substitute a fixed or moving clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The real wall clock, in local time.
    static const Clock& system();
};
