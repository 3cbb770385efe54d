// Roots of the SIP/SDP message library's class tree.
//
// Objects of this library live in a message store's arena (RStore.h) and are
// never destroyed one by one: they hold no heap memory of their own, only
// TextRefs and arrays carved from the same store.
#pragma once

#include <exception>

namespace com::norvane::sip {

class SipBase {};

// The virtual root shared by the store, URIs, parameter lists and headers.
class VBase : public SipBase {
public:
    VBase() = default;
    VBase(const VBase&) = default;
    VBase& operator=(const VBase&) = default;
    virtual ~VBase() = default;
};

// The library's only exception (thrown by ReasonInfo::MapParam without a store).
class SipException : public std::exception {
public:
    explicit SipException(const char* message) : mMessage(message) {}
    const char* what() const noexcept override { return mMessage; }

private:
    const char* mMessage;
};

}  // namespace com::norvane::sip
