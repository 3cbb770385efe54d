// Sends log lines to stderr for a scope, so that death tests can match the
// text of a fatal assertion.
#pragma once

#include <cstdio>

#include "base/Log.h"

namespace vantorkit::test {

class CStderrLogSink {
public:
    CStderrLogSink() : m_pPrevious(GetLogSink()), m_nPreviousLevel(GetLogLevel())
    {
        SetLogSink(&Write);
        SetLogLevel(0);
    }
    ~CStderrLogSink()
    {
        SetLogSink(m_pPrevious);
        SetLogLevel(m_nPreviousLevel);
    }
    CStderrLogSink(const CStderrLogSink&) = delete;
    CStderrLogSink& operator=(const CStderrLogSink&) = delete;

private:
    static void Write(std::int32_t level, const char*, const char* text)
    {
        std::fprintf(stderr, "[%d] %s\n", level, text);
    }

    LogSink m_pPrevious;
    std::int32_t m_nPreviousLevel;
};

}  // namespace vantorkit::test
