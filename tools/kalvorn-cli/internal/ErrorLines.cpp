#include "ErrorLines.h"

#include <cstdio>
#include <optional>
#include <string>

#include "bindings/objc/internal/HostLogSink.h"

namespace kalvorn_cli {

using namespace vantorkit;

CErrorLines::CErrorLines()
{
    objc::InstallHostLogSink();
    objc::SetHostLogLevel(VTLogLevelError);
    objc::SetHostLogHandler([this](VTLogLevel, std::optional<std::string>, std::string message) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (message.find("OnTerminateSessionFailed") != std::string::npos) {
            m_bTerminateFailed = true;
        }
        std::fprintf(stderr, "kalvorn: %s\n", message.c_str());
    });
}

CErrorLines::~CErrorLines() { objc::SetHostLogHandler(nullptr); }

bool CErrorLines::TerminateFailed()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bTerminateFailed;
}

}  // namespace kalvorn_cli
