// Where to send to or listen on: a numeric IP address, a port, a transport and a family,
// and the host name it was resolved from.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace vantorkit {

enum etTransportType : std::int32_t {
    eUDP = 0,
    eTCP = 1,
    eTLS = 3,
};

// IP family of an address.
enum etNetworkType : std::int32_t {
    eIPv4 = 1,
    eIPv6 = 2,
};

// "IPv4" for 1, "IPv6" for any other value.
std::ostream& operator<<(std::ostream& os, etNetworkType family);

class CTransportAddress {
public:
    // "0.0.0.0", no port, TCP, IPv4, no name.
    CTransportAddress() = default;
    // The default value, then Set; a refused text leaves the default.
    CTransportAddress(const std::string& text, std::uint16_t port, etTransportType transport, etNetworkType family);

    void Reset() { *this = CTransportAddress(); }

    // Reads "[udp|tcp|tls://]host[:port]" with IPv6 hosts in brackets when a port follows;
    // the text's prefix, port and family win over the arguments. False, and no change,
    // when the host is not a numeric address text; the empty text is the family's any-address.
    bool Set(const std::string& text, std::uint16_t port, etTransportType transport, etNetworkType family);

    // "udp://" or "tls://" (TCP has no prefix), the host, and ":port" when there is a port,
    // IPv6 hosts then in brackets.
    std::string ToString() const;

    const std::string& GetHost() const { return m_sHost; }
    std::uint16_t GetPort() const { return m_usPort; }
    etTransportType GetTransport() const { return m_eTransport; }
    etNetworkType GetNetworkType() const { return m_eNetworkType; }
    // The host name the address was resolved from; empty unless set.
    const std::string& GetName() const { return m_sName; }
    void SetName(std::string name) { m_sName = std::move(name); }

protected:
    // Stores the fields as given, unchecked.
    void Assign(std::string host, std::uint16_t port, etTransportType transport, etNetworkType family);

private:
    std::string m_sHost = "0.0.0.0";
    std::uint16_t m_usPort = 0;
    etTransportType m_eTransport = eTCP;
    etNetworkType m_eNetworkType = eIPv4;
    std::string m_sName;
};

std::ostream& operator<<(std::ostream& os, const CTransportAddress& address);

// One of the device's local addresses as the network status listener lists them.
struct CLocalAddressEntry {
    std::string m_sAddress;
    std::int32_t m_nFirstValue = 0;
    std::int32_t m_nSecondValue = 0;
    std::uint32_t m_unFamilyMask = 0;  // bit 0 IPv4, bit 1 IPv6
};

bool AreAddressRecordsEqual(const CLocalAddressEntry& first, const CLocalAddressEntry& second);
// True for the empty text, the entry's own address, and the any-address of a family the entry has.
bool IsAddressInRecord(const std::string& address, const CLocalAddressEntry& entry);

}  // namespace vantorkit
