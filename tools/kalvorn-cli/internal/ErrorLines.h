// The library's log lines on standard error for the commands that drive its internals, as
// --log-level asks, and whether the service session's terminate request failed (read from
// the library's error lines, shown or not).
#pragma once

#include <mutex>

#include "LogOption.h"

namespace kalvorn_cli {

class CErrorLines {
public:
    explicit CErrorLines(const CLogOption& log);
    ~CErrorLines();
    CErrorLines(const CErrorLines&) = delete;
    CErrorLines& operator=(const CErrorLines&) = delete;

    bool TerminateFailed();

private:
    const CLogOption m_Log;
    std::mutex m_Mutex;
    bool m_bTerminateFailed = false;
};

}  // namespace kalvorn_cli
