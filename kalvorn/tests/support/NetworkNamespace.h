// A network namespace of the test's own, so that a test can add links,
// addresses and routes (with `ip`) and watch the kernel report them, without
// touching the machine's network. Entering one takes root (CAP_SYS_ADMIN); a
// test that cannot fails when CI is set and is skipped elsewhere, saying why.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutsidePrograms.h"

namespace vantorkit::test {

class CNetworkNamespace {
public:
    CNetworkNamespace() = default;
    // Back to the namespace the thread came from.
    ~CNetworkNamespace();
    CNetworkNamespace(const CNetworkNamespace&) = delete;
    CNetworkNamespace& operator=(const CNetworkNamespace&) = delete;

    // Moves the calling thread, and the threads and programs it starts later,
    // into a new namespace whose loopback link is up; why not, when it cannot.
    std::string Enter();

    // Runs `ip` with the arguments in the namespace; the failure, or "".
    static std::string Ip(const std::vector<std::string>& arguments);
    // A veth pair, both ends up, the named end with the given addresses (each
    // "address/prefix").
    static std::string AddLink(const std::string& name, const std::string& peer,
                               const std::vector<std::string>& addresses);

private:
    int m_nOriginal = -1;
};

}  // namespace vantorkit::test

// Enters the namespace or ends the test: a failure when CI is set, a skip elsewhere.
#define KIT_ENTER_NETWORK_NAMESPACE(ns)                                                                  \
    do {                                                                                                 \
        KIT_REQUIRE_PROGRAM("ip");                                                                       \
        const std::string kit_reason_ = (ns).Enter();                                                   \
        if (!kit_reason_.empty()) {                                                                      \
            const std::string kit_why_ = "this test changes links, addresses and routes, so it runs in " \
                                         "a network namespace of its own, which needs root: " +          \
                                         kit_reason_;                                                    \
            if (::kit_test::InContinuousIntegration()) {                                                 \
                FAIL() << kit_why_ << " (CI is set)";                                                    \
            } else {                                                                                     \
                GTEST_SKIP() << kit_why_;                                                                \
            }                                                                                            \
        }                                                                                                \
    } while (false)
