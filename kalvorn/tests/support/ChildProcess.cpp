/*
 * Runs programs with fork and execv, and finds out when a server among them is ready on a loopback
 * port. RunProgram waits for its program to end and hands back what it printed, while
 * CChildProcess keeps one child running, its pid in m_Pid and its output appended to a log.
 * StartOnFreePort picks a port, starts the child and polls /proc until that very child listens
 * there, trying another port if it exits first. Stop ends and reaps the child, and Start calls it
 * before launching the next.
 */
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace vantorkit::test {
namespace {

// The pointers borrow the strings' storage, so the arguments must outlive the result unchanged.
// execv needs the closing null to find the end.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    for (const std::string& argument : arguments) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Port and address go in network byte order. Port 0 lets bind choose a free one.
sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The inodes of the TCP sockets listening on the port, from the kernel's socket tables.
std::set<std::string> ListeningSocketInodes(std::uint16_t port)
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // the column names
        while (std::getline(file, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode)) {
                continue;
            }
            // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 0x1F90,
            // which is 8080. State 0A is a listening socket.
            const std::size_t colon = local.rfind(':');
            unsigned int localPort = 0;
            if (state == "0A" && colon != std::string::npos &&
                std::sscanf(local.c_str() + colon + 1, "%x", &localPort) == 1 && localPort == port) {
                inodes.insert(inode);
            }
        }
    }
    return inodes;
}

// Whether one of the process's descriptors is one of the sockets.
bool HoldsSocket(pid_t pid, const std::set<std::string>& inodes)
{
    // With an error code, a process that is gone or whose descriptors can't be read gives an empty
    // range, hence false.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // A socket's link reads like "socket:[12345]", 14 characters: dropping the 8 in front and
        // the bracket at the end leaves 14 - 9 = 5, "12345". A descriptor closed since the listing
        // sets the error and is skipped.
        if (!error && target.rfind("socket:[", 0) == 0 &&
            inodes.count(target.substr(8, target.size() - 9)) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> RunProgram(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        return std::nullopt;
    }
    // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 makes as its
    // standard output stays open.
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    // Built before the fork, so the child only has to call dup2, execv and _exit. execv doesn't
    // search PATH, so the first argument must be a path.
    std::vector<char*> argv = ArgumentPointers(arguments);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    // The parent has closed its write end by now, otherwise read would not report the end of the
    // output. Reading comes before waitpid because a program that fills the pipe blocks until
    // someone drains it.
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(output[0], buffer, sizeof(buffer))) != 0;) {
        if (count < 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output[0]);
    int status = 0;
    // A failed execv ends the child with 127, so it gives no result, just like a program's own
    // non-zero status or death by a signal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

namespace {

// Binds a socket to a port of 127.0.0.1 the system chooses; the port (0 on failure) and the socket.
std::pair<std::uint16_t, int> BindLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {0, -1};
    }
    // bind picks the port, and getsockname writes it back into the address.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        return {ntohs(address.sin_port), fd};
    }
    ::close(fd);
    return {0, -1};
}

}  // namespace

// The port is released again before it is returned, so another process can take it before the
// caller does.
std::uint16_t FindFreeLoopbackPort()
{
    const auto [port, fd] = BindLoopbackPort();
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

// The socket stays open on purpose: bound but not listening, it keeps the port taken while
// connections to it are refused.
std::uint16_t ClosedLoopbackPort()
{
    // Without SO_REUSEADDR on the held socket, no other socket can bind the port.
    return BindLoopbackPort().first;
}

// Tries at least once, even with a zero timeout, and with a new socket each time. Success shows
// that something accepts on the port, not which process.
bool WaitForLoopbackPort(std::uint16_t port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = LoopbackAddress(port);
        const bool connected =
            fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (connected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool CChildProcess::Start(const std::vector<std::string>& arguments, const std::string& logPath)
{
    Stop();
    if (arguments.empty()) {
        return false;
    }
    // Both output streams share this one appending descriptor, so they land in the log in the
    // order written, after what earlier starts left.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        return false;
    }
    std::vector<char*> argv = ArgumentPointers(arguments);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log);
    // A failed fork stores -1, which Stop takes as no child. True means only that the fork worked:
    // a program that can't be executed shows up later as an exit.
    m_Pid = pid;
    return pid > 0;
}

std::uint16_t CChildProcess::StartOnFreePort(const std::vector<std::string>& arguments, const std::string& logPath,
                                             std::chrono::milliseconds timeout)
{
    return StartOnFreePort(
        [&arguments](std::uint16_t port) {
            std::vector<std::string> filled = arguments;
            for (std::string& argument : filled) {
                // The search resumes at the inserted digits, which can't form a new placeholder.
                // With port 8080, "{port}:{port}" becomes "8080:{port}", then "8080:8080".
                for (std::size_t at = argument.find("{port}"); at != std::string::npos;
                     at = argument.find("{port}", at)) {
                    argument.replace(at, 6, std::to_string(port));
                }
            }
            return filled;
        },
        logPath, timeout);
}

std::uint16_t CChildProcess::StartOnFreePort(
    const std::function<std::vector<std::string>(std::uint16_t port)>& arguments, const std::string& logPath,
    std::chrono::milliseconds timeout)
{
    // Another process may grab the port between the probe and the child's own bind; a child that
    // exits over it gets a new port, up to five tries in all. A timeout isn't retried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint16_t port = FindFreeLoopbackPort();
        if (port == 0) {
            return 0;
        }
        const std::vector<std::string> filled = arguments(port);
        if (filled.empty()) {
            continue;
        }
        if (!Start(filled, logPath)) {
            return 0;
        }
        switch (WaitUntilListening(port, timeout)) {
        case eListening::eYES:
            return port;
        case eListening::eEXITED:
            continue;
        case eListening::eTIMED_OUT:
            Stop();
            return 0;
        }
    }
    return 0;
}

CChildProcess::eListening CChildProcess::WaitUntilListening(std::uint16_t port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        // waitpid has reaped the child here, so its pid may be reused. Forgetting it keeps Stop
        // from signalling a stranger.
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Pid = -1;
            return eListening::eEXITED;
        }
        // Matching the socket to the child's own descriptors, rather than connecting, keeps
        // another server on the same port from passing for it.
        const std::set<std::string> inodes = ListeningSocketInodes(port);
        if (!inodes.empty() && HoldsSocket(m_Pid, inodes)) {
            return eListening::eYES;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return eListening::eTIMED_OUT;
}

void CChildProcess::Stop()
{
    if (m_Pid <= 0) {
        return;
    }
    ::kill(m_Pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    // Zero means still running. After two seconds SIGKILL follows, and the blocking waitpid then
    // reaps the child so that no zombie stays.
    while (::waitpid(m_Pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_Pid = -1;
}

}  // namespace vantorkit::test
