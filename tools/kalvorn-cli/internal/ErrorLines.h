// The library's error lines on standard error for the commands that drive its
// internals, and whether the service session's terminate request failed.
#pragma once

#include <mutex>

namespace kalvorn_cli {

class CErrorLines {
public:
    CErrorLines();
    ~CErrorLines();
    CErrorLines(const CErrorLines&) = delete;
    CErrorLines& operator=(const CErrorLines&) = delete;

    bool TerminateFailed();

private:
    std::mutex m_Mutex;
    bool m_bTerminateFailed = false;
};

}  // namespace kalvorn_cli
