/*
 * Passes the library's log lines to the option's printer while noting, under a mutex, whether one
 * reports a failed terminate request.
 */
#include "ErrorLines.h"

#include <optional>
#include <string>

#include "bindings/objc/internal/HostLogSink.h"

namespace kalvorn_cli {

using namespace vantorkit;

CErrorLines::CErrorLines(const CLogOption& log) : m_Log(log)
{
    objc::InstallHostLogSink();
    objc::SetHostLogLevel(static_cast<VTLogLevel>(log.LibraryLevel()));
    // The flag is set before printing, whatever the level, so the answer of TerminateFailed
    // doesn't depend on what the option shows.
    objc::SetHostLogHandler([this, log](VTLogLevel level, std::optional<std::string>, std::string message) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (message.find("OnTerminateSessionFailed") != std::string::npos) {
            m_bTerminateFailed = true;
        }
        log.Print(static_cast<int>(level), message);
    });
}

// Lines after the command, the process's last among them, still go by the option.
CErrorLines::~CErrorLines()
{
    // Replaces the handler that captured `this`; the new one owns a copy of the option and needs
    // no object.
    objc::SetHostLogHandler(
        [log = m_Log](VTLogLevel level, std::optional<std::string>, std::string message) {
            log.Print(static_cast<int>(level), message);
        });
}

bool CErrorLines::TerminateFailed()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bTerminateFailed;
}

}  // namespace kalvorn_cli
