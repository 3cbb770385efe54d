// The log-file listener: writes each line of a manager's messages to a text file, cycling
// through a number of files of a maximum size ("name_001.ext", "name_002.ext", ...,
// "name_000.ext", ...) or, with one file, rewinding it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qlMedia/core/QlLog.h"
#include "qlMedia/core/QlStatus.h"

namespace Quellin {

constexpr std::uint32_t kQlLogFileMinSize = 100000;

struct QlLogListener {
    QlLogMgr* manager;
    QlLogLineOptions options;  // date shown, milliseconds not
    std::FILE* file;
    char name[246];
    char extension[10];
    std::uint32_t numFiles;
    std::uint32_t currentIndex;
    std::uint32_t maxSize;  // 0: unlimited
    std::uint32_t written;  // bytes in the current file
    std::uint32_t flush;
    std::uint32_t openFailed;  // set when a file could not be opened: the listener writes no more
};

QlStatus QlLogListenerConstructLogfileWithExtention(QlLogListener* listener, QlLogMgr* manager, const char* name,
                                                    std::uint32_t numFiles, std::uint32_t maxSize,
                                                    std::uint32_t flush, const char* extension);
void QlLogListenerDestructLogfile(QlLogListener* listener);

}  // namespace Quellin
