/*
 * Writes formatted log records to a text file and moves to the next file, or back to the start,
 * once a size limit is passed. The construct function registers logPrintLogfile with the listener
 * as its user word; the file itself is opened by the first record. The manager keeps the
 * listener's address, so the listener has to live until the destruct function has closed the file
 * and unregistered the callback.
 */
#include "qlMedia/core/QlLogFile.h"

#include <cstring>

namespace Quellin {

namespace {

constexpr std::size_t kMaxPath = 300;

// Closes the current file and opens the next: with several files the index moves on (modulo
// their number) and the name carries it. Each file starts empty.
void logPrintOpenFile(QlLogListener* listener)
{
    if (listener->file != nullptr) {
        std::fclose(listener->file);
        listener->file = nullptr;
    }
    listener->written = 0;
    char path[kMaxPath + 1];
    const bool extension = listener->extension[0] != '\0';
    if (listener->numFiles <= 1) {
        if (extension) {
            std::snprintf(path, sizeof path, "%s.%s", listener->name, listener->extension);
        } else {
            std::snprintf(path, sizeof path, "%s", listener->name);
        }
    } else {
        // Stepped before use: with three files the index starts at 3, so (3 + 1) % 3 gives 1, then
        // 2, 0 and 1 again.
        listener->currentIndex = (listener->currentIndex + 1) % listener->numFiles;
        const int index = static_cast<int>(listener->currentIndex);
        if (extension) {
            std::snprintf(path, sizeof path, "%s_%03d.%s", listener->name, index, listener->extension);
        } else {
            std::snprintf(path, sizeof path, "%s_%03d", listener->name, index);
        }
    }
    listener->file = std::fopen(path, "wb");
    if (listener->file == nullptr) {
        listener->openFailed = 1;
    }
}

int logPrintLogfile(const QlLogRecord* record, void* user)
{
    auto* listener = static_cast<QlLogListener*>(user);
    if (listener->openFailed != 0) {
        return 0;
    }
    // Tested before the write, so a line is not split between files and a file can pass maxSize by
    // its last line.
    if (listener->file != nullptr && listener->maxSize != 0 && listener->written > listener->maxSize) {
        if (listener->numFiles > 1) {
            logPrintOpenFile(listener);
        } else {
            // Rewinding does not truncate: new lines overwrite the oldest text, and the rest of it
            // stays behind them.
            std::rewind(listener->file);
            listener->written = 0;
        }
    }
    if (listener->file == nullptr) {
        logPrintOpenFile(listener);
        if (listener->file == nullptr) {
            return 0;
        }
    }
    std::size_t length = 0;
    const char* line = logFormatMessage2(record, &listener->options, &length);
    std::fwrite(line, 1, length, listener->file);
    std::fputc('\n', listener->file);
    if (listener->flush != 0) {
        std::fflush(listener->file);
    }
    listener->written += static_cast<std::uint32_t>(length);
    return 0;
}

}  // namespace

QlStatus QlLogListenerConstructLogfileWithExtention(QlLogListener* listener, QlLogMgr* manager, const char* name,
                                                    std::uint32_t numFiles, std::uint32_t maxSize,
                                                    std::uint32_t flush, const char* extension)
{
    if (listener == nullptr || manager == nullptr) {
        return QlCoreStatus(QL_MOD_LOG_LISTENER, QL_ERR_NULL);
    }
    // The zeros also end the two strings below, whose copies leave the last byte alone.
    std::memset(listener, 0, sizeof *listener);
    const QlStatus status = QlLogRegisterListener(manager, &logPrintLogfile, listener);
    if (status != 0) {
        return status;
    }
    listener->manager = manager;
    if (name != nullptr) {
        std::strncpy(listener->name, name, sizeof listener->name - 1);
    }
    if (extension != nullptr) {
        std::strncpy(listener->extension, extension, sizeof listener->extension - 1);
    }
    // Both 0 and 1 mean one file. A limit of 5000 is raised to 100000, and so is 0 when there are
    // several files.
    listener->numFiles = numFiles < 2 ? 1 : numFiles;
    if (listener->numFiles == 1 && maxSize == 0) {
        listener->maxSize = 0;
    } else {
        listener->maxSize = maxSize < kQlLogFileMinSize ? kQlLogFileMinSize : maxSize;
    }
    listener->currentIndex = listener->numFiles;
    listener->options = QlLogLineOptions{1, 0};
    listener->flush = flush;
    return 0;
}

void QlLogListenerDestructLogfile(QlLogListener* listener)
{
    if (listener == nullptr) {
        return;
    }
    if (listener->file != nullptr) {
        std::fclose(listener->file);
        listener->file = nullptr;
    }
    // The manager is set only after a successful registration, so a listener whose registration
    // failed skips this.
    if (listener->manager != nullptr) {
        QlLogUnregisterListener(listener->manager, &logPrintLogfile);
    }
}

}  // namespace Quellin
