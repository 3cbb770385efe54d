// The portable core's clocks: wall-clock time, a nanosecond timestamp since the core started,
// and local calendar time.
#pragma once

#include <cstdint>
#include <ctime>

#include "qlMedia/core/QlStatus.h"

namespace Quellin {

struct QlLogMgr;

struct QlTime {
    std::uint32_t seconds;
    std::uint32_t nanoseconds;
};

struct QlTm {
    std::tm tm;
    std::uint32_t nanoseconds;
};

// The time of day, with microsecond resolution; returns its seconds (0 when t is null).
std::uint32_t QlClockGet(QlLogMgr* logMgr, QlTime* t);
// Nanoseconds since the core started (since the first call before that).
std::int64_t QlTimestampGet();
// Splits nanoseconds into seconds and nanoseconds, both truncated toward zero: a negative input
// gives negative fields, as two's-complement values.
void QlTimeConstructFrom64(std::int64_t nanoseconds, QlTime* t);
QlStatus QlTmConstructLocal(const QlTime* t, QlLogMgr* logMgr, QlTm* out);

// The timestamp module's start: the current time of day becomes the start of the scale.
QlStatus QlTimestampInit();

}  // namespace Quellin
