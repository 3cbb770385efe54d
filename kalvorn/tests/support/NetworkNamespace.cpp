/*
 * Moves the calling thread into a new network namespace and sets up links there by running `ip` as
 * a child program. Enter keeps a descriptor of the namespace it leaves, and the destructor goes
 * back through it, so both must run on the same thread. Ip and AddLink act on whatever namespace
 * their calling thread is in, so they come after Enter has succeeded.
 */
#include "support/NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/ChildProcess.h"

namespace vantorkit::test {

CNetworkNamespace::~CNetworkNamespace()
{
    if (m_nOriginal >= 0) {
        setns(m_nOriginal, CLONE_NEWNET);
        close(m_nOriginal);
    }
}

std::string CNetworkNamespace::Enter()
{
    m_nOriginal = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_nOriginal < 0) {
        return std::string("cannot open /proc/self/ns/net: ") + std::strerror(errno);
    }
    if (unshare(CLONE_NEWNET) != 0) {
        // Saved first, since close may overwrite errno before the message is built.
        const int error = errno;
        close(m_nOriginal);
        m_nOriginal = -1;
        return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(error);
    }
    return Ip({"link", "set", "lo", "up"});
}

std::string CNetworkNamespace::Ip(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{kit_test::FindProgram("ip")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (RunProgram(command)) {
        return {};
    }
    std::string text = "ip";
    for (const std::string& argument : arguments) {
        text += " " + argument;
    }
    return text + " failed";
}

std::string CNetworkNamespace::AddLink(const std::string& name, const std::string& peer,
                                       const std::vector<std::string>& addresses)
{
    std::string failure = Ip({"link", "add", name, "type", "veth", "peer", "name", peer});
    // After a failed step the later ones are skipped, so the text returned names the first `ip`
    // command that failed.
    for (const std::string& end : {name, peer}) {
        if (failure.empty()) {
            failure = Ip({"link", "set", end, "up"});
        }
    }
    for (const std::string& address : addresses) {
        if (failure.empty()) {
            failure = Ip({"address", "add", address, "dev", name});
        }
    }
    return failure;
}

}  // namespace vantorkit::test
