// The WebSocket peer of the session tests (support/websocket_peer.py on Debian's
// python3, with python3-websockets for the ordinary modes), on a free port of
// 127.0.0.1, with the opening requests it saw read back from its log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace vantorkit::test {

struct CWebSocketPeerOptions {
    // "echo", "auth", "raw-silent", "raw-drop", "raw-huge".
    std::string mode = "echo";
    std::string certificate;  // PEM files; empty for plain ws
    std::string key;
    std::string clientAuthority;  // asks for a client certificate signed by it
    std::string expectedAuthorization;  // the X-Authorization the auth mode lets in
};

class CWebSocketPeer {
public:
    CWebSocketPeer() = default;
    ~CWebSocketPeer();
    CWebSocketPeer(const CWebSocketPeer&) = delete;
    CWebSocketPeer& operator=(const CWebSocketPeer&) = delete;

    bool Start(const CWebSocketPeerOptions& options);
    void Stop();

    std::uint16_t Port() const { return m_Port; }
    // ws(s)://127.0.0.1:port + path
    std::string Url(const std::string& path) const;
    // One JSON line per opening request the peer saw.
    std::vector<std::string> Requests() const;
    std::string PeerLog() const;

private:
    CChildProcess m_Process;
    std::string m_Dir;
    std::uint16_t m_Port = 0;
    bool m_bSecure = false;
};

}  // namespace vantorkit::test
