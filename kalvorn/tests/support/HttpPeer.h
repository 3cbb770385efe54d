// The local HTTP(S) server of the URL-session tests (support/http_peer.py on
// Debian's python3 with aiohttp), on a free port of 127.0.0.1, with the
// requests it saw read back from its log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace vantorkit::test {

struct CHttpPeerOptions {
    std::string certificate;  // PEM files; empty for plain HTTP
    std::string key;
    std::string clientAuthority;  // asks for a client certificate signed by it
    bool tls13Only = false;
};

class CHttpPeer {
public:
    CHttpPeer() = default;
    ~CHttpPeer();
    CHttpPeer(const CHttpPeer&) = delete;
    CHttpPeer& operator=(const CHttpPeer&) = delete;

    // Whether python3 and aiohttp are there.
    static bool IsAvailable();
    bool Start(const CHttpPeerOptions& options = {});
    void Stop();

    std::uint16_t Port() const { return m_Port; }
    // scheme://127.0.0.1:port + path
    std::string Url(const std::string& path) const;
    // One JSON line per request the server saw.
    std::vector<std::string> Requests() const;
    std::string ServerLog() const;

private:
    CChildProcess m_Process;
    std::string m_Dir;
    std::uint16_t m_Port = 0;
    bool m_bSecure = false;
};

}  // namespace vantorkit::test
