// Programs started by tests, without a shell: run to completion with the
// output captured, or kept running in the background (a local test server)
// until Stop. Servers listen on 127.0.0.1 only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorkit::test {

// Standard output of the program, or nothing when it could not run or exited with a status other than 0.
std::optional<std::string> RunProgram(const std::vector<std::string>& arguments);

// A TCP port on 127.0.0.1 that was free a moment ago; 0 when none could be had.
std::uint16_t FindFreeLoopbackPort();
// A TCP port on 127.0.0.1 where nothing listens, held so for the rest of the process (bound,
// never listening: a connection is refused, and no other process can take the port); 0 when
// none could be had.
std::uint16_t ClosedLoopbackPort();
// Whether a connection to 127.0.0.1:port succeeds within the time.
bool WaitForLoopbackPort(std::uint16_t port, std::chrono::milliseconds timeout);

class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess() { Stop(); }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts the program with its output and errors appended to the log file.
    bool Start(const std::vector<std::string>& arguments, const std::string& logPath);
    // Starts a server on a free 127.0.0.1 port ("{port}" in the arguments stands for it) and
    // waits until it listens on that port itself. When it exits first (another process took
    // the port after it was chosen), another port is tried. The port, or 0.
    std::uint16_t StartOnFreePort(const std::vector<std::string>& arguments, const std::string& logPath,
                                  std::chrono::milliseconds timeout);
    // The same with the arguments made for each port tried (a server that reads its port from a
    // file writes it there); no arguments: that port will not do, another is tried.
    std::uint16_t StartOnFreePort(const std::function<std::vector<std::string>(std::uint16_t port)>& arguments,
                                  const std::string& logPath, std::chrono::milliseconds timeout);
    // SIGTERM, then waits for the process (SIGKILL after two seconds).
    void Stop();
    bool IsRunning() const { return m_Pid > 0; }

private:
    enum class eListening { eYES, eEXITED, eTIMED_OUT };
    eListening WaitUntilListening(std::uint16_t port, std::chrono::milliseconds timeout);

    pid_t m_Pid = -1;
};

}  // namespace vantorkit::test
