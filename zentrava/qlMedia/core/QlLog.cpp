#include "qlMedia/core/QlLog.h"

#include <cstdio>
#include <cstring>

#include "qlMedia/core/QlCore.h"
#include "qlMedia/core/QlThread.h"
#include "qlMedia/core/QlTime.h"

namespace Quellin {

namespace {

QlStatus LogStatus(std::int32_t error)
{
    return QlCoreStatus(QL_MOD_LOG, error);
}

struct ModuleSourceName {
    const char* name;
    const char* description;
};

const ModuleSourceName kModuleSources[QL_LOGSRC_COUNT] = {
    {"SEMA4", "Semaphores interface"},
    {"MUTEX", "Recursive Mutex Interface"},
    {"LOCK", "Locks interface"},
    {"MEMORY", "Dynamic memory allocation"},
    {"THREAD", "Threads interface"},
    {"QUEUE", "Queue functions"},
    {"TIMER", "Timer functions"},
    {"TIMESTAMP", "High resolution timestamp"},
    {"CLOCK", "Wall Clock"},
    {"TM", "Calendar time"},
    {"SOCKET", "Sockets interface"},
    {"PORT", "Port range"},
    {"SELECT", "File Descriptors Events Engine"},
    {"HOST", "Host information"},
    {"TRANSPORT", "Transport Layer support"},
};

const char* const kTypeTexts[] = {"EXCEP", "ERROR", "WARN ", "INFO ", "DEBUG", "ENTER", "LEAVE", "SYNC "};

// Set while this thread writes a message: a listener that logs is refused.
thread_local bool t_insideWrite = false;

// A line built outside the shared buffer, for a record whose text lives elsewhere.
thread_local char t_line[kQlLogHeaderRoom + kQlLogTextSize];

void ReleaseEntries(QlLogMgr* manager)
{
    for (std::int32_t index = 0; index < manager->numSources; ++index) {
        QlLogSourceEntry& entry = manager->sources[index];
        if (entry.refCount > 0 && --entry.refCount == 0) {
            std::memset(&entry, 0, sizeof entry);
        }
    }
}

QlStatus DestroyNow(QlLogMgr* manager)
{
    ReleaseEntries(manager);
    return QlLockDestruct(&manager->lock, nullptr);
}

}  // namespace

void QlLogConstruct(QlLogMgr* manager)
{
    if (manager == nullptr) {
        return;
    }
    std::memset(manager, 0, sizeof *manager);
    manager->selectionMode = 1;
    manager->globalMask = 0xFF;
    if (QlLockConstruct(&manager->lock, nullptr) != 0) {
        return;
    }
    for (std::uint32_t module = 0; module < QL_LOGSRC_COUNT; ++module) {
        if (QlLogSourceConstruct(manager, &manager->moduleSources[module], kModuleSources[module].name,
                                 kModuleSources[module].description) != 0) {
            return;
        }
    }
}

QlStatus QlLogDestruct(QlLogMgr* manager)
{
    if (manager == nullptr) {
        return LogStatus(QL_ERR_NULL);
    }
    manager->destroyPending = 1;
    if (manager->usageCount > 0) {
        return 0;  // the last select engine to let go destroys it
    }
    return DestroyNow(manager);
}

QlStatus QlLogSelectUsageInc(QlLogMgr* manager)
{
    if (manager == nullptr) {
        return LogStatus(QL_ERR_NULL);
    }
    ++manager->usageCount;
    return 0;
}

QlStatus QlLogSelectUsageDec(QlLogMgr* manager)
{
    if (manager == nullptr) {
        return LogStatus(QL_ERR_NULL);
    }
    if (manager->usageCount == 0) {
        return LogStatus(QL_ERR_GENERAL);
    }
    if (--manager->usageCount == 0 && manager->destroyPending != 0) {
        return DestroyNow(manager);
    }
    return 0;
}

QlStatus QlLogSourceConstruct(QlLogMgr* manager, QlLogSource* source, const char* name, const char*)
{
    if (manager == nullptr || source == nullptr) {
        return LogStatus(QL_ERR_NULL);
    }
    char shortName[kQlLogSourceNameLength + 1] = {};
    if (name != nullptr) {
        std::strncpy(shortName, name, kQlLogSourceNameLength);
    }
    QlLockGet(&manager->lock, nullptr);
    QlLogSourceEntry* entry = nullptr;
    for (std::int32_t index = 0; index < manager->numSources; ++index) {
        QlLogSourceEntry& candidate = manager->sources[index];
        if (candidate.refCount > 0 && std::strcmp(candidate.name, shortName) == 0) {
            ++candidate.refCount;
            *source = &candidate;
            QlLockRelease(&manager->lock, nullptr);
            return 0;
        }
    }
    for (std::int32_t index = 0; index < manager->numSources && entry == nullptr; ++index) {
        if (manager->sources[index].refCount == 0) {
            entry = &manager->sources[index];
        }
    }
    if (entry == nullptr) {
        if (manager->numSources == static_cast<std::int32_t>(kQlLogMaxSources)) {
            QlLockRelease(&manager->lock, nullptr);
            return LogStatus(QL_ERR_RESOURCES);
        }
        entry = &manager->sources[manager->numSources++];
    }
    entry->manager = manager;
    std::memcpy(entry->name, shortName, sizeof entry->name);
    entry->refCount = 1;
    entry->mask = manager->globalMask;
    *source = entry;
    QlLockRelease(&manager->lock, nullptr);
    return 0;
}

QlStatus QlLogSourceDestruct(QlLogSource* source)
{
    if (source == nullptr || *source == nullptr) {
        return LogStatus(QL_ERR_NULL);
    }
    QlLogSourceEntry* entry = *source;
    if (entry->refCount == 0) {
        return LogStatus(QL_ERR_RANGE);
    }
    QlLogMgr* manager = entry->manager;
    QlLockGet(&manager->lock, nullptr);
    if (--entry->refCount == 0) {
        std::memset(entry, 0, sizeof *entry);
    }
    QlLockRelease(&manager->lock, nullptr);
    *source = nullptr;
    return 0;
}

QlStatus QlLogSourceSetMask(QlLogSource* source, std::uint8_t mask)
{
    if (source != nullptr && *source != nullptr) {
        (*source)->mask = mask;
    }
    return 0;
}

const char* QlLogSourceGetName(QlLogSource* source)
{
    return source != nullptr && *source != nullptr ? (*source)->name : "";
}

QlStatus QlLogSetGlobalMask(QlLogMgr* manager, std::uint8_t mask)
{
    if (manager == nullptr) {
        return LogStatus(QL_ERR_NULL);
    }
    QlLockGet(&manager->lock, nullptr);
    manager->globalMask = mask;
    for (std::int32_t index = 0; index < manager->numSources; ++index) {
        if (manager->sources[index].refCount > 0) {
            manager->sources[index].mask = mask;
        }
    }
    QlLockRelease(&manager->lock, nullptr);
    return 0;
}

QlStatus QlLogRegisterListener(QlLogMgr* manager, QlLogListenerCB callback, void* user)
{
    if (manager == nullptr) {
        return LogStatus(QL_ERR_NULL);
    }
    QlLockGet(&manager->lock, nullptr);
    QlStatus status = 0;
    if (manager->numListeners == kQlLogMaxListeners) {
        status = LogStatus(QL_ERR_RESOURCES);
    } else {
        for (std::uint32_t index = 0; index < manager->numListeners; ++index) {
            if (manager->listeners[index] == callback) {
                status = LogStatus(QL_ERR_REGISTERED);
            }
        }
    }
    if (status == 0) {
        manager->listeners[manager->numListeners] = callback;
        manager->users[manager->numListeners] = user;
        ++manager->numListeners;
    }
    QlLockRelease(&manager->lock, nullptr);
    return status;
}

QlStatus QlLogUnregisterListener(QlLogMgr* manager, QlLogListenerCB callback)
{
    if (manager == nullptr) {
        return LogStatus(QL_ERR_NULL);
    }
    for (std::uint32_t index = 0; index < manager->numListeners; ++index) {
        if (manager->listeners[index] == callback) {
            for (std::uint32_t next = index + 1; next < manager->numListeners; ++next) {
                manager->listeners[next - 1] = manager->listeners[next];
                manager->users[next - 1] = manager->users[next];
            }
            --manager->numListeners;
            return 0;
        }
    }
    return LogStatus(QL_ERR_NOT_FOUND);
}

int QlLogIsSelected(QlLogSource* source, std::uint8_t maskBit)
{
    if (source == nullptr || *source == nullptr) {
        return 0;
    }
    const QlLogSourceEntry* entry = *source;
    const QlLogMgr* manager = entry->manager;
    if (manager == nullptr || manager->numListeners == 0) {
        return 0;
    }
    return manager->selectionMode == 1 && (entry->mask & maskBit) != 0 ? 1 : 0;
}

QlStatus QlLogTextAny(QlLogSource* source, QlLogType type, const char* format, va_list arguments)
{
    if (t_insideWrite) {
        return LogStatus(QL_ERR_DRIVER);
    }
    QlGlobalRecord* globals = QlGlobals();
    if (globals == nullptr || globals->log.lockBuilt == 0 || source == nullptr || *source == nullptr ||
        format == nullptr) {
        return LogStatus(QL_ERR_NULL);
    }
    const QlStatus locked = QlLockGet(&globals->log.lock, nullptr);
    if (locked != 0) {
        return locked;
    }
    t_insideWrite = true;
    char* text = globals->log.buffer + kQlLogHeaderRoom;
    std::vsnprintf(text, kQlLogTextSize, format, arguments);
    const std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        text[length - 1] = '\0';
    }
    const char* threadName = QlThreadGetName(QlThreadCurrentEx());
    const QlLogRecord record{threadName != nullptr ? threadName : "Unknown", source, type, text};
    const QlLogMgr* manager = (*source)->manager;
    for (std::uint32_t index = 0; manager != nullptr && index < manager->numListeners; ++index) {
        manager->listeners[index](&record, manager->users[index]);
    }
    t_insideWrite = false;
    return QlLockRelease(&globals->log.lock, nullptr);
}

#define QL_LOG_TEXT_FUNCTION(name, type)                                 \
    QlStatus name(QlLogSource* source, const char* format, ...)          \
    {                                                                    \
        va_list arguments;                                               \
        va_start(arguments, format);                                     \
        const QlStatus status = QlLogTextAny(source, type, format, arguments); \
        va_end(arguments);                                               \
        return status;                                                   \
    }

QL_LOG_TEXT_FUNCTION(QlLogTextExcep, QL_LOG_TYPE_EXCEP)
QL_LOG_TEXT_FUNCTION(QlLogTextError, QL_LOG_TYPE_ERROR)
QL_LOG_TEXT_FUNCTION(QlLogTextWarning, QL_LOG_TYPE_WARN)
QL_LOG_TEXT_FUNCTION(QlLogTextInfo, QL_LOG_TYPE_INFO)
QL_LOG_TEXT_FUNCTION(QlLogTextDebug, QL_LOG_TYPE_DEBUG)
QL_LOG_TEXT_FUNCTION(QlLogTextEnter, QL_LOG_TYPE_ENTER)
QL_LOG_TEXT_FUNCTION(QlLogTextLeave, QL_LOG_TYPE_LEAVE)
QL_LOG_TEXT_FUNCTION(QlLogTextSync, QL_LOG_TYPE_SYNC)

#undef QL_LOG_TEXT_FUNCTION

const char* logFormatMessageAt(const QlLogRecord* record, const QlLogLineOptions* options, const struct tm& time,
                               std::uint32_t milliseconds, std::size_t* length)
{
    const bool showDate = options == nullptr || options->showDate != 0;
    const bool showMilliseconds = options != nullptr && options->showMilliseconds != 0;
    char date[16] = "";
    if (showDate) {
        std::snprintf(date, sizeof date, "%2.2u/%2.2u/%2.2u ", static_cast<unsigned>(time.tm_mon + 1) % 100,
                      static_cast<unsigned>(time.tm_mday) % 100, static_cast<unsigned>(time.tm_year + 1900) % 100);
    }
    char fraction[8] = "";
    if (showMilliseconds) {
        std::snprintf(fraction, sizeof fraction, ".%3.3u", milliseconds % 1000);
    }
    const char* sourceName = QlLogSourceGetName(record->source);
    const unsigned type = record->type < 8 ? static_cast<unsigned>(record->type) : 0u;
    char header[kQlLogHeaderRoom];
    std::snprintf(header, sizeof header, "%8.8s %s%2.2u:%2.2u:%2.2u%s %-12.12s: %s - ", record->threadName, date,
                      static_cast<unsigned>(time.tm_hour) % 100, static_cast<unsigned>(time.tm_min) % 100,
                  static_cast<unsigned>(time.tm_sec) % 100, fraction, sourceName, kTypeTexts[type]);
    const std::size_t headerBytes = std::strlen(header);

    // The text of a message being written sits in the shared buffer with room in front of it: the
    // header goes there and the line is one string without a copy of the text.
    QlGlobalRecord* globals = QlGlobals();
    char* line = nullptr;
    if (globals != nullptr && record->text == globals->log.buffer + kQlLogHeaderRoom) {
        line = globals->log.buffer + kQlLogHeaderRoom - headerBytes;
        std::memcpy(line, header, headerBytes);
    } else {
        std::snprintf(t_line, sizeof t_line, "%s%s", header, record->text != nullptr ? record->text : "");
        line = t_line;
    }
    if (length != nullptr) {
        *length = std::strlen(line);
    }
    return line;
}

const char* logFormatMessage2(const QlLogRecord* record, const QlLogLineOptions* options, std::size_t* length)
{
    QlTime now{};
    QlClockGet(nullptr, &now);
    QlTm local{};
    QlTmConstructLocal(&now, nullptr, &local);
    return logFormatMessageAt(record, options, local.tm, now.nanoseconds / 1000000, length);
}

}  // namespace Quellin
