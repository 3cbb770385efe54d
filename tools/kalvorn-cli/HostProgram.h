// The host's side of the kalvorn-cli commands written on the host API alone (client,
// call): a VTClient whose delegate queue is the main queue, played by the command's
// own thread, an HTTP user, and the library's log lines on standard error as --log-level
// asks (none by default). Every event the delegates hear becomes a line on standard
// output and a mark the command can wait for. A command that catches SIGINT and SIGTERM
// follows its course with Follow, which a signal cuts short, and ends what it started.
#pragma once

#include <kalvorn/Kalvorn.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LogOption.h"
#include "ScratchDirectory.h"
#include "SignalWatch.h"

namespace kalvorn_cli {

class CHostProgram {
public:
    // The library's log lines go to standard error from now on, as far as `log` shows them.
    CHostProgram(const char* command, const CLogOption& log);
    ~CHostProgram();
    CHostProgram(const CHostProgram&) = delete;
    CHostProgram& operator=(const CHostProgram&) = delete;

    // Makes the client and an HTTP user, starts the user and waits for its registration;
    // false when a step failed, with the exit status in Status(). Authorities of a PEM file,
    // when given, are trusted beside the system's; a response time-out of 0 keeps the default.
    bool Start(const std::string& authorityFile = std::string(), std::uint64_t responseTimeoutSeconds = 0);
    const std::shared_ptr<VTUser>& User() const { return m_pUser; }
    int Status() const { return m_iStatus; }
    // Stops the user and shuts the client down; the exit status, the given one unless that
    // was 0 and a step failed, or after a signal 128 + the signal, said on standard error.
    int Finish(int status);

    // From now on SIGINT and SIGTERM are caught (see SignalWatch.h); false when they cannot be.
    bool CatchSignals();
    // The signal caught, 0 before any.
    static int Signal() { return CSignalWatch::Caught(); }

    // Prints the event as a line and marks it heard.
    void Heard(const std::string& event);
    // Runs the main queue until one of the events (each matched as a prefix of a line
    // heard from `from` on) has been heard, or until the limit; the index of the event, or
    // -1, and in `line` where it was heard. With no events it runs for the whole limit.
    int WaitFor(const std::vector<std::string>& events, std::chrono::steady_clock::duration limit,
                std::size_t from = 0, std::size_t* line = nullptr);
    bool WaitFor(const std::string& event) { return WaitFor({event}, kStepLimit) == 0; }
    // WaitFor, cut short (-1) by a signal caught before or during the wait.
    int Follow(const std::vector<std::string>& events, std::chrono::steady_clock::duration limit,
               std::size_t from = 0, std::size_t* line = nullptr);
    std::size_t HeardCount();
    // Runs the main queue until `done` holds, or until the limit; whether it holds.
    static bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit);

    static constexpr std::chrono::seconds kStepLimit{15};

private:
    int FindHeard(const std::vector<std::string>& events, std::size_t from, std::size_t* at) const;
    int Fail(const std::string& reason);
    int Wait(const std::vector<std::string>& events, std::chrono::steady_clock::duration limit, std::size_t from,
             std::size_t* line, bool followed);

    const char* const m_sCommand;
    const CLogOption m_Log;
    CSignalWatch m_Signals;
    CScratchDirectory m_Directory;
    std::shared_ptr<VTClientDelegate> m_pClientDelegate;
    std::shared_ptr<VTUserRegistrationDelegate> m_pRegistrationDelegate;
    std::shared_ptr<VTClient> m_pClient;
    std::shared_ptr<VTUser> m_pUser;
    bool m_bRegistered = false;
    bool m_bFinished = false;
    int m_iStatus = 0;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Heard;
};

}  // namespace kalvorn_cli
