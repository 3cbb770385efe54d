// Parsers of address texts: transport prefixes and "host:port" with IPv6 hosts in brackets.
// Both read outside input and never index past the text.
#pragma once

#include <cstdint>
#include <string>

#include "base/TransportAddress.h"

namespace vantorkit {

// "udp://", "tcp://" or "tls://" in any case at the start: sets the transport (0, 1, 3),
// the rest (when asked for; it may be the text itself) to what follows, and answers true.
// Otherwise false and nothing written.
bool ParseTransportPrefix(const std::string& text, etTransportType& transport, std::string* rest);

// Splits "host:port", "[ipv6]:port" or "scheme://host:port" (the scheme stays in front of
// the host). A port of 1 to 65535 is written, any other leaves the port as it was. False,
// with only the family written, for a text without a port: no ':', an IPv6 address without
// brackets, or a ':' at the end.
bool ParseTransportAddressString(const std::string& text, std::uint16_t& port, std::string* host,
                                 etNetworkType* family);

// 1 when the text (blanks around it ignored, a transport prefix and a port
// removed) is an IPv4 or IPv6 address or a well-formed DNS name; 0, logged,
// when it is empty, "0.0.0.0", "::" or neither.
std::int32_t GetNetworkAddressType(const std::string& text);

}  // namespace vantorkit
