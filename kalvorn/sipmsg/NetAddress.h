// NetAddress: a host and port, with the transport of the URI or Via it belongs to.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "sipmsg/SipBase.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;
class RStoreBase;
class Scanner;

enum HostType : std::uint16_t {
    kHostNone = 0,
    kHostIPv4 = 1,  // digits and dots only
    kHostIPv6 = 2,
    kHostName = 3,
};

class NetAddress : public SipBase {
public:
    enum Mode { kSipMode = 0, kSdpMode = 1 };

    NetAddress() = default;
    explicit NetAddress(RStoreBase* store) : mStore(store) {}

    // With a store, a NUL-terminated copy in it (absent when the store is full);
    // without one the text itself.
    TextRef allocateString(TextRef text);
    // allocateString of a NUL-terminated text.
    const char* SetHostText(const char* text);

    // The host: "[IPv6]" (SIP mode), an IPv6 address up to the line end (SDP
    // mode, when the line holds a ":"), or a host name or IPv4 address.
    bool ParseHost(Scanner& scanner, int mode);
    // ParseHost, then ":" and a port; a port above 65535 fails.
    bool Parse(Scanner& scanner, int mode);
    void Write(Builder& builder) const;

    TextRef mHost;  // IPv6 without brackets
    RStoreBase* mStore = nullptr;
    std::uint32_t mTransport = 0;  // kTransports
    std::uint16_t mHostType = kHostNone;
    std::uint16_t mPort = 0;       // 0 when absent
};

// Replaces the field by RStoreBase::StoreString of it; false when the copy fails.
bool StoreStringField(TextRef& field, RStoreBase* store);
// StoreStringField of each field; false at the first copy that fails.
bool StoreStringFields(std::initializer_list<TextRef*> fields, RStoreBase* store);

}  // namespace com::norvane::sip
