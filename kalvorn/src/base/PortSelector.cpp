#include "base/PortSelector.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/Log.h"
#include "base/SystemServices.h"
#include "base/socket/SocketAddress.h"

namespace vantorkit {
namespace {

constexpr std::uint16_t kLowestPort = 1024;

}  // namespace

CPortRange::CPortRange(std::uint16_t minimum, std::uint16_t maximum)
{
    if (minimum == 0 && maximum == 0) {
        m_usMinimum = 0;
        m_usMaximum = 0;
        return;
    }
    minimum = std::max(minimum, kLowestPort);
    maximum = std::max(maximum, kLowestPort);
    m_usMinimum = std::min(minimum, maximum);
    m_usMaximum = std::max(minimum, maximum);
}

CPortRange::CPortRange(std::uint16_t port)
{
    if (port == 0) {
        m_usMinimum = 0;
        m_usMaximum = 0;
    } else if (port >= kLowestPort) {
        m_usMinimum = port;
        m_usMaximum = port;
    }
}

CPortSelector::CPortSelector(const CPortRange& range, bool randomStart)
    : m_Range(range.GetMinimum(), range.GetMaximum()), m_usCurrentPort(m_Range.GetMinimum())
{
    if (randomStart) {
        m_usCurrentPort = static_cast<std::uint16_t>(GetRandomInRange(m_Range.GetMinimum(), m_Range.GetMaximum()));
    }
}

void CPortSelector::Advance()
{
    const std::uint32_t next = m_usCurrentPort + 1u;
    m_usCurrentPort = next >= m_Range.GetMaximum() ? m_Range.GetMinimum() : static_cast<std::uint16_t>(next);
}

std::uint16_t CPortSelector::SelectPort(bool stream)
{
    const std::uint16_t minimum = m_Range.GetMinimum();
    const std::uint16_t maximum = m_Range.GetMaximum();
    if (m_usCurrentPort >= minimum && m_usCurrentPort <= maximum) {
        Advance();
    }
    if (m_usCurrentPort < minimum) {
        return 0;
    }
    // The walk cycles through minimum .. maximum - 1 (or the one port): one pass is enough.
    const std::uint32_t attempts = maximum > minimum ? maximum - minimum : 1u;
    for (std::uint32_t attempt = 0; attempt < attempts && m_usCurrentPort <= maximum; ++attempt) {
        if (IsPortAvailable(m_usCurrentPort, stream)) {
            return m_usCurrentPort;
        }
        Advance();
    }
    return 0;
}

bool CPortSelector::IsPortAvailable(std::uint16_t port, bool stream)
{
    CTransportAddress anyAddress;
    anyAddress.Set("", port, stream ? eTCP : eUDP, eIPv4);
    CSocketAddress address;
    address.FillSockAddr(anyAddress);
    const int fd = socket(address.GetFamily(), stream ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        VT_LOG_ERROR << "CPortSelector::IsPortAvailable(): Failed to check for idle port due to socket creation "
                        "failure.";
        return false;
    }
    bool available = false;
    if (bind(fd, address.GetSockAddr(), address.GetSockAddrLength()) != 0) {
        const int error = errno;
        VT_LOG_ERROR << "CPortSelector::IsPortAvailable(): Socket (" << fd << "): Unable to bind to port = " << port
                     << ". bind returned:  (" << error << ").";
    } else {
        CSocketAddress bound;
        socklen_t length = sizeof(sockaddr_storage);
        if (getsockname(fd, bound.GetSockAddr(), &length) != 0) {
            const int error = errno;
            VT_LOG_ERROR << "CPortSelector::IsPortAvailable(): Socket (" << fd
                         << "): Unable to obtain the local IP Address information. getsockname returned:  (" << error
                         << ").";
        } else {
            available = true;
        }
    }
    close(fd);
    VT_LOG_DEBUG << "CPortSelector::IsPortAvailable() shutdown socket(" << fd << ")";
    return available;
}

}  // namespace vantorkit
