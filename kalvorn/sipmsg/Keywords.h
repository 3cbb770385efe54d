// Fixed keyword tables: every keyword read becomes its index, and writers take
// the name at the index from the same table. Index 0 is what a lookup returns
// for a text that is not in the table.
#pragma once

#include <array>
#include <cstdint>

#include "sipmsg/HashKey.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class KeywordTable {
public:
    template <std::size_t N>
    constexpr KeywordTable(const char* const (&names)[N]) : mNames(names), mCount(static_cast<std::uint32_t>(N))
    {
    }

    // Equal length and bytes.
    std::uint32_t Find(TextRef text) const;
    // Equal ignoring ASCII case.
    std::uint32_t FindNoCase(TextRef text) const;
    // The first entry whose first text.length characters equal the text,
    // ignoring case: "t" selects tcp among the transports, "" selects entry 0.
    std::uint32_t FindPrefixNoCase(TextRef text) const;
    // The name at the index; entry 0 for an index out of range.
    const char* Name(std::uint32_t index) const { return mNames[index < mCount ? index : 0]; }
    std::uint32_t Count() const { return mCount; }

private:
    template <class Match>
    std::uint32_t FindFirst(TextRef text, Match match) const;

    const char* const* mNames;
    std::uint32_t mCount;
};

extern const KeywordTable kAlertTypes;            // Alert-Info
extern const KeywordTable kDiversionReasons;      // "norvane-kx-reason" values
extern const KeywordTable kDiversionCodes;        // causes of the protocol redirection
extern const KeywordTable kCharsets;
extern const KeywordTable kContentSubtypes;
extern const KeywordTable kContentDispositions;
extern const KeywordTable kDispositionHandling;
extern const KeywordTable kEventPackages;
extern const KeywordTable kMediaTypes;            // "application" at 4 and 10; lookups find 4
extern const KeywordTable kPriorities;
extern const KeywordTable kCallInfoPurposes;
extern const KeywordTable kReasonProtocols;
extern const KeywordTable kRefreshers;            // Session-Expires refresher
extern const KeywordTable kUriSchemes;
extern const KeywordTable kAddressTypes;
extern const KeywordTable kSubscriptionStates;
extern const KeywordTable kTransports;
extern const KeywordTable kUserParams;            // values of the URI "user" parameter
extern const KeywordTable kMethods;               // SIP methods, as written in CSeq and Allow

enum UriScheme : std::uint32_t {
    kSchemeUnknown = 0,
    kSchemeSips = 1,
    kSchemeSip = 2,
    kSchemeTel = 3,
    kSchemeHttp = 4,
    kSchemeHttps = 5,
    kSchemeCid = 6,
    kSchemeMid = 7,
    kSchemeUrn = 8,
    kSchemeWs = 9,
    kSchemeWss = 10,
};

enum Transport : std::uint32_t {
    kTransportNone = 0,
    kTransportUdp = 1,
    kTransportTcp = 2,
    kTransportSctp = 3,
    kTransportTls = 4,
};

enum UserParam : std::uint32_t {
    kUserParamOther = 0,
    kUserParamIp = 1,
    kUserParamPhone = 2,
};

enum SipMethod : std::uint32_t {
    kMethodUnknown = 0,
    kMethodInvite = 1,
    kMethodAck = 2,
    kMethodOptions = 3,
    kMethodBye = 4,
    kMethodRegister = 5,
    kMethodCancel = 6,
    kMethodSubscribe = 7,
    kMethodNotify = 8,
    kMethodMessage = 9,
    kMethodRefer = 10,
    kMethodInfo = 11,
    kMethodPrack = 12,
    kMethodPublish = 13,
    kMethodUpdate = 14,
    kMethodComet = 15,
};

enum ReasonProtocol : std::uint32_t {
    kReasonOther = 0,
    kReasonSip = 1,
    kReasonQ850 = 2,
    kReasonRedirection = 3,
};

// Option tags in bit order: bit i of an OptionTag set stands for entry i.
inline constexpr const char* kOptionTagNames[] = {
    "100rel",     "answermode", "early-session", "eventlist",         "feature-ref", "from-change",
    "gruu",       "histinfo",   "join",          "norefersub",        "outbound",    "path",
    "precondition", "pref",     "privacy",       "replaces",          "resource-priority", "sdp-anat",
    "sec-agree",  "tdialog",    "timer",         "vnd.norvane.trh",
};
inline constexpr auto kOptionTagKeys = MakeHashKeys(kOptionTagNames);

// Privacy values: 0 none, 1 session, 2 user, 4 header, 8 critical, 16 id;
// 32 stands for any other text (an empty one too).
std::uint32_t PrivacyValue(TextRef text);
// "none" for 0, else the name of the lowest of the bits 1-16 that is set, else "".
const char* PrivacyName(std::uint32_t value);

}  // namespace com::norvane::sip
