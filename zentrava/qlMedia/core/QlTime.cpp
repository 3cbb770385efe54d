/*
 * Reads the time of day through the adapter and turns it into QlTime values, a nanosecond
 * timestamp and local calendar time. The timestamp scale hangs on one shared atomic, the start
 * second, which QlTimestampInit sets and QlTimestampGet fills in when it is still 0.
 */
#include "qlMedia/core/QlTime.h"

#include <atomic>

#include "qlMedia/core/QlAdapter.h"
#include "qlMedia/core/QlLog.h"

namespace Quellin {

namespace {

std::atomic<std::uint32_t> g_startSeconds{0};

}  // namespace

QlStatus QlTimestampInit()
{
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
    if (QlAdGetTimeOfDay(&seconds, &microseconds) != 0) {
        return QlCoreStatus(QL_MOD_TM, QL_ERR_GENERAL);
    }
    g_startSeconds.store(seconds);
    return 0;
}

std::uint32_t QlClockGet(QlLogMgr* logMgr, QlTime* t)
{
    QlLogSource* source = QlLogModule(logMgr, QL_LOGSRC_CLOCK);
    QL_LOG_ENTER(source, "QlClockGet(logMgr=%p,t=%p)", static_cast<void*>(logMgr), static_cast<void*>(t));
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
    QlAdGetTimeOfDay(&seconds, &microseconds);
    if (t != nullptr) {
        t->seconds = seconds;
        // At most 999999 * 1000 = 999999000, which fits 32 bits.
        t->nanoseconds = microseconds * 1000;
    }
    QL_LOG_LEAVE(source, "QlClockGet(logMgr=%p,t=%p) = %d", static_cast<void*>(logMgr), static_cast<void*>(t),
                 static_cast<int>(seconds));
    return t != nullptr ? seconds : 0;
}

// The scale begins at a whole second. With a start taken at 100.9 s, a call at 101.2 s gives (101
// - 100) * 1000000000 + 200000 * 1000 = 1200000000.
std::int64_t QlTimestampGet()
{
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;
    QlAdGetTimeOfDay(&seconds, &microseconds);
    std::uint32_t start = g_startSeconds.load();
    if (start == 0) {
        // Of several first callers one sets the start, and the reload gives them all the same
        // value.
        g_startSeconds.compare_exchange_strong(start, seconds);
        start = g_startSeconds.load();
    }
    // Widened to 64 bits before the subtraction, so a clock set back gives a negative result, not
    // a wrapped one.
    return (static_cast<std::int64_t>(seconds) - start) * 1000000000 + static_cast<std::int64_t>(microseconds) * 1000;
}

void QlTimeConstructFrom64(std::int64_t nanoseconds, QlTime* t)
{
    if (t == nullptr) {
        return;
    }
    // 2500000000 gives 2 and 500000000; -1500000000 gives -1 and -500000000, stored as 4294967295
    // and 3794967296.
    t->seconds = static_cast<std::uint32_t>(static_cast<std::int32_t>(nanoseconds / 1000000000));
    t->nanoseconds = static_cast<std::uint32_t>(static_cast<std::int32_t>(nanoseconds % 1000000000));
}

QlStatus QlTmConstructLocal(const QlTime* t, QlLogMgr* logMgr, QlTm* out)
{
    if (t == nullptr || out == nullptr) {
        return QlCoreStatus(QL_MOD_TM, QL_ERR_NULL);
    }
    if (QlAdLocalTime(t->seconds, &out->tm) != 0) {
        QL_LOG_ERROR(QlLogModule(logMgr, QL_LOGSRC_TM), "QlTmConstructLocal: localtime_r");
        return QlCoreStatus(QL_MOD_TM, QL_ERR_GENERAL);
    }
    out->nanoseconds = t->nanoseconds;
    return 0;
}

}  // namespace Quellin
