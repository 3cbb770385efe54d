// Local port ranges and the selector that finds a free port in one.
#pragma once

#include <cstdint>

namespace vantorkit {

// Both bounds included. 0 to 0 means no fixed port (the system chooses); any other
// range lies within 1024 to 65535 with the minimum first.
class CPortRange {
public:
    CPortRange() = default;
    CPortRange(std::uint16_t minimum, std::uint16_t maximum);
    // 0: no fixed port; 1024 or more: that port alone; anything else: 1024 to 65535.
    explicit CPortRange(std::uint16_t port);

    std::uint16_t GetMinimum() const { return m_usMinimum; }
    std::uint16_t GetMaximum() const { return m_usMaximum; }

private:
    std::uint16_t m_usMinimum = 1024;
    std::uint16_t m_usMaximum = 65535;
};

// Belongs to one caller.
class CPortSelector {
public:
    // Starts at the minimum, or at a random port of the range.
    CPortSelector(const CPortRange& range, bool randomStart);

    // The next port after the current one that can be bound, wrapping before the maximum
    // (so a range of more than one port never yields its maximum). 0 for the range 0 to 0,
    // for a current port outside the range, and when no port could be bound in one pass.
    std::uint16_t SelectPort(bool stream);

    // Binds a socket of the any-address to the port and releases it again.
    bool IsPortAvailable(std::uint16_t port, bool stream);

    const CPortRange& GetPortRange() const { return m_Range; }
    std::uint16_t GetCurrentPort() const { return m_usCurrentPort; }

private:
    void Advance();

    CPortRange m_Range;
    std::uint16_t m_usCurrentPort;
};

}  // namespace vantorkit
