// What a VTDNSTransportAddress keeps.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTDNSTransportAddress.h"

// Both numbers are 64 bits wide and 0 until initWithAddress fills them.
struct VT_HIDDEN VTDNSTransportAddress::Impl {
    std::string m_sAddress;
    std::uint64_t m_ullPort = 0;
    std::uint64_t m_ullTransport = 0;
};
