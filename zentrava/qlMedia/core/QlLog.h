// The portable core's log: a manager holds named sources, each with a mask of message types,
// and up to ten listeners. Callers test QlLogIsSelected before formatting anything (the
// QL_LOG_* macros below do); a message is formatted once, under the process-wide log lock, into
// a shared buffer and handed to every listener of its source's manager.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "qlMedia/core/QlStatus.h"
#include "qlMedia/core/QlSync.h"

namespace Quellin {

enum QlLogType : std::uint32_t {
    QL_LOG_TYPE_EXCEP = 0,
    QL_LOG_TYPE_ERROR = 1,
    QL_LOG_TYPE_WARN = 2,
    QL_LOG_TYPE_INFO = 3,
    QL_LOG_TYPE_DEBUG = 4,
    QL_LOG_TYPE_ENTER = 5,
    QL_LOG_TYPE_LEAVE = 6,
    QL_LOG_TYPE_SYNC = 7,
};

constexpr std::uint8_t QlLogMaskOf(QlLogType type)
{
    return static_cast<std::uint8_t>(1u << type);
}

constexpr std::size_t kQlLogMaxSources = 256;
constexpr std::size_t kQlLogMaxListeners = 10;
constexpr std::size_t kQlLogSourceNameLength = 11;
// The shared message buffer: the text, and room for the line header in front of it.
constexpr std::size_t kQlLogTextSize = 1024;
constexpr std::size_t kQlLogHeaderRoom = 64;

struct QlLogMgr;

struct QlLogSourceEntry {
    QlLogMgr* manager;
    char name[kQlLogSourceNameLength + 1];
    std::uint32_t refCount;
    std::uint8_t mask;
};

// A source handle: the address of a source entry. Callers keep one in a variable and pass the
// variable's address to the log functions.
using QlLogSource = QlLogSourceEntry*;

// The sources every manager builds for the core's own modules, in this order.
enum QlLogModuleSource : std::uint32_t {
    QL_LOGSRC_SEMA4,
    QL_LOGSRC_MUTEX,
    QL_LOGSRC_LOCK,
    QL_LOGSRC_MEMORY,
    QL_LOGSRC_THREAD,
    QL_LOGSRC_QUEUE,
    QL_LOGSRC_TIMER,
    QL_LOGSRC_TIMESTAMP,
    QL_LOGSRC_CLOCK,
    QL_LOGSRC_TM,
    QL_LOGSRC_SOCKET,
    QL_LOGSRC_PORT,
    QL_LOGSRC_SELECT,
    QL_LOGSRC_HOST,
    QL_LOGSRC_TRANSPORT,
    QL_LOGSRC_COUNT,
};

struct QlLogRecord {
    const char* threadName;  // "Unknown" for a thread the core does not know
    QlLogSource* source;
    QlLogType type;
    const char* text;
};

// A listener gets each record and the user word it was registered with.
using QlLogListenerCB = int (*)(const QlLogRecord* record, void* user);

struct QlLogMgr {
    std::uint32_t selectionMode;  // 1: a message is selected by its type's bit in its source's mask
    std::int32_t numSources;      // entries in use, at most 256
    std::uint8_t globalMask;
    QlLogSourceEntry sources[kQlLogMaxSources];
    QlLogSource moduleSources[QL_LOGSRC_COUNT];
    std::uint32_t numListeners;
    QlLogListenerCB listeners[kQlLogMaxListeners];
    void* users[kQlLogMaxListeners];
    std::uint32_t usageCount;
    std::uint32_t destroyPending;
    QlLock lock;
};

// Options of a listener's lines: the date shown, the milliseconds shown.
struct QlLogLineOptions {
    std::uint32_t showDate;
    std::uint32_t showMilliseconds;
};

void QlLogConstruct(QlLogMgr* manager);
QlStatus QlLogDestruct(QlLogMgr* manager);
QlStatus QlLogSelectUsageDec(QlLogMgr* manager);
// A select engine starts using the manager; its destruction waits for the last user.
QlStatus QlLogSelectUsageInc(QlLogMgr* manager);

QlStatus QlLogSourceConstruct(QlLogMgr* manager, QlLogSource* source, const char* name, const char* description);
QlStatus QlLogSourceDestruct(QlLogSource* source);
QlStatus QlLogSourceSetMask(QlLogSource* source, std::uint8_t mask);
const char* QlLogSourceGetName(QlLogSource* source);
QlStatus QlLogSetGlobalMask(QlLogMgr* manager, std::uint8_t mask);

QlStatus QlLogRegisterListener(QlLogMgr* manager, QlLogListenerCB callback, void* user);
QlStatus QlLogUnregisterListener(QlLogMgr* manager, QlLogListenerCB callback);

// 1 when a message of the type with this mask bit would reach a listener, else 0.
int QlLogIsSelected(QlLogSource* source, std::uint8_t maskBit);

QlStatus QlLogTextAny(QlLogSource* source, QlLogType type, const char* format, va_list arguments);
QlStatus QlLogTextExcep(QlLogSource* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
QlStatus QlLogTextError(QlLogSource* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
QlStatus QlLogTextWarning(QlLogSource* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
QlStatus QlLogTextInfo(QlLogSource* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
QlStatus QlLogTextDebug(QlLogSource* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
QlStatus QlLogTextEnter(QlLogSource* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
QlStatus QlLogTextLeave(QlLogSource* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
QlStatus QlLogTextSync(QlLogSource* source, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The line of a record, "%8.8s %s%2.2u:%2.2u:%2.2u%s %-12.12s: %s - " and the text, at the
// current local time; options null shows the date and no milliseconds. The line stays valid
// until the next log write; *length is its length.
const char* logFormatMessage2(const QlLogRecord* record, const QlLogLineOptions* options, std::size_t* length);
// The same at a given local time: seconds from the calendar fields, and milliseconds.
const char* logFormatMessageAt(const QlLogRecord* record, const QlLogLineOptions* options, const struct tm& time,
                               std::uint32_t milliseconds, std::size_t* length);

// The source of one of the core's modules in a manager, or null without a manager.
inline QlLogSource* QlLogModule(QlLogMgr* manager, QlLogModuleSource module)
{
    return manager != nullptr ? &manager->moduleSources[module] : nullptr;
}

}  // namespace Quellin

// Write a message only when its type is selected: the arguments are not evaluated otherwise.
#define QL_LOG_IF_(source, type, write, ...)                                                   \
    do {                                                                                        \
        ::Quellin::QlLogSource* ql_log_source_ = (source);                                      \
        if (::Quellin::QlLogIsSelected(ql_log_source_, ::Quellin::QlLogMaskOf(type)) != 0) {    \
            ::Quellin::write(ql_log_source_, __VA_ARGS__);                                      \
        }                                                                                       \
    } while (false)
#define QL_LOG_EXCEP(source, ...) QL_LOG_IF_(source, ::Quellin::QL_LOG_TYPE_EXCEP, QlLogTextExcep, __VA_ARGS__)
#define QL_LOG_ERROR(source, ...) QL_LOG_IF_(source, ::Quellin::QL_LOG_TYPE_ERROR, QlLogTextError, __VA_ARGS__)
#define QL_LOG_WARN(source, ...) QL_LOG_IF_(source, ::Quellin::QL_LOG_TYPE_WARN, QlLogTextWarning, __VA_ARGS__)
#define QL_LOG_INFO(source, ...) QL_LOG_IF_(source, ::Quellin::QL_LOG_TYPE_INFO, QlLogTextInfo, __VA_ARGS__)
#define QL_LOG_DEBUG(source, ...) QL_LOG_IF_(source, ::Quellin::QL_LOG_TYPE_DEBUG, QlLogTextDebug, __VA_ARGS__)
#define QL_LOG_ENTER(source, ...) QL_LOG_IF_(source, ::Quellin::QL_LOG_TYPE_ENTER, QlLogTextEnter, __VA_ARGS__)
#define QL_LOG_LEAVE(source, ...) QL_LOG_IF_(source, ::Quellin::QL_LOG_TYPE_LEAVE, QlLogTextLeave, __VA_ARGS__)
#define QL_LOG_SYNC(source, ...) QL_LOG_IF_(source, ::Quellin::QL_LOG_TYPE_SYNC, QlLogTextSync, __VA_ARGS__)
