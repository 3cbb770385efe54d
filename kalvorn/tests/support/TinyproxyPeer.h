// A tinyproxy on 127.0.0.1 and a free port for the test's life, optionally
// demanding Basic credentials; its log tells what it carried.
#pragma once

#include <cstdint>
#include <string>

#include "support/ChildProcess.h"

namespace vantorkit::test {

class CTinyproxyPeer {
public:
    static constexpr char kProgram[] = "/usr/bin/tinyproxy";

    CTinyproxyPeer() = default;
    ~CTinyproxyPeer();
    CTinyproxyPeer(const CTinyproxyPeer&) = delete;
    CTinyproxyPeer& operator=(const CTinyproxyPeer&) = delete;

    // Empty user: no credentials asked.
    bool Start(const std::string& user = {}, const std::string& password = {});
    std::uint16_t Port() const { return m_Port; }
    std::string Log() const;

private:
    CChildProcess m_Process;
    std::string m_Dir;
    std::uint16_t m_Port = 0;
};

}  // namespace vantorkit::test
