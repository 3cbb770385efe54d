// openssl s_server on 127.0.0.1 as the TLS peer of socket tests: "-rev" answers
// each line with its characters reversed, "-trace" writes the handshake messages
// to the log. The certificate and key files are the test's, made at test time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

namespace vantorkit::test {

class CTlsEchoPeer {
public:
    // On a free port, with the PEM files and the extra arguments; false when it did not come up.
    bool Start(const std::string& certificateFile, const std::string& keyFile,
               const std::vector<std::string>& extra = {});
    void Stop() { m_Process.Stop(); }
    std::uint16_t Port() const { return m_usPort; }
    std::string Log() const;
    // Whether the log holds the text within the time (the server writes it as it goes).
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const;
    // The suites the first ClientHello of the trace offered, in its order, without the
    // signalling values (0x00FF, 0x5600).
    std::vector<std::uint16_t> OfferedCipherSuites() const;

private:
    CScratchDirectory m_Directory;
    CChildProcess m_Process;
    std::uint16_t m_usPort = 0;
};

// The peer's answer to the text: every line reversed, the line ends kept.
std::string ReversedLines(const std::string& text);

}  // namespace vantorkit::test
