#include "sipmsg/Keywords.h"

#include <string_view>

#include "sipmsg/CharClass.h"

namespace com::norvane::sip {
namespace {

constexpr const char* kAlertTypeNames[] = {
    "",          "internal",     "external",     "priority",     "auto-callback", "hold-recall",  "transfer-recall",
    "no-ring",   "intercom",     "DAC-internal", "DAC-external", "DAC-priority",  "ACD-internal", "ACD-external",
};
constexpr const char* kDiversionReasonNames[] = {
    "other", "cover-busy", "cover-no-answer", "bridge-on", "send-all-calls", "vector-directory-number", "pickup",
};
constexpr const char* kDiversionCodeNames[] = {"OTHER", "CFI", "CFB", "CFNR", "CD", "HUNT", "NORMAL"};
constexpr const char* kCharsetNames[] = {" ", "UTF-8", "ISO-10646", "ISO-8859-4", "ISO-8859-1", "US-ASCII"};
constexpr const char* kContentSubtypeNames[] = {
    "unknown",         "sdp",
    "plain",           "norvane-kx-feature-status+xml",
    "dialog-info+xml", "simple-message-summary",
    "media_control+xml", "presentation_token_control+xml",
    "t38",             "mixed",
    "external-body",   "sipfrag",
    "html",            "png",
    "basic",           "x-ivrinfo",
    "qsig",            "watcherinfo+xml",
    "xpidf+xml",       "dtmf-relay",
    "ccmp+xml",        "pidf+xml",
    "rlmi+xml",        "related",
    "reginfo+xml",     "conference-info+xml",
    "active-talker-info+xml", "*",
    "vnd.norvane.trh",
};
constexpr const char* kContentDispositionNames[] = {"none", "session", "render", "icon", "alert", "signal"};
constexpr const char* kDispositionHandlingNames[] = {"none", "optional", "required"};
constexpr const char* kEventPackageNames[] = {
    "other",    "conference",        "dialog",        "hold",          "kpml",              "message-summary",
    "poc-settings", "presence",      "reg",           "refer",         "siemens-rtp-stats", "spirits-indps",
    "spirits-user-prof", "talk",     "telephone-event", "winfo",
};
constexpr const char* kMediaTypeNames[] = {
    "other", "audio", "video", "message", "application", "text",
    "multipart", "image", "model", "control", "application", "*",
};
constexpr const char* kPriorityNames[] = {"unknown", "non-urgent", "normal", "urgent", "emergency"};
constexpr const char* kCallInfoPurposeNames[] = {"other", "icon", "info", "card", "isfocus", "application", "ccmp", "TDLP"};
constexpr const char* kReasonProtocolNames[] = {
    "other", "SIP", "Q.850", "redirection", "preemption", "feature", "norvane-cc-reason", "norvane-action",
};
constexpr const char* kRefresherNames[] = {"none", "uas", "uac"};
constexpr const char* kUriSchemeNames[] = {"unknown", "sips", "sip", "tel", "http", "https", "cid", "mid", "urn", "ws", "wss"};
constexpr const char* kAddressTypeNames[] = {"none", "4", "6"};
constexpr const char* kSubscriptionStateNames[] = {
    "unknown", "deactivated", "probation", "rejected", "timeout", "give-up", "no-resource", "active", "terminated", "pending",
};
constexpr const char* kTransportNames[] = {"none", "udp", "tcp", "sctp", "tls"};
constexpr const char* kUserParamNames[] = {"other", "ip", "phone"};
constexpr const char* kMethodNames[] = {
    "UNKNOWN", "INVITE", "ACK",   "OPTIONS", "BYE",     "REGISTER", "CANCEL", "SUBSCRIBE",
    "NOTIFY",  "MESSAGE", "REFER", "INFO",   "PRACK",   "PUBLISH",  "UPDATE", "COMET",
};
constexpr const char* kPrivacyNames[] = {"session", "user", "header", "critical", "id"};

}  // namespace

const KeywordTable kAlertTypes(kAlertTypeNames);
const KeywordTable kDiversionReasons(kDiversionReasonNames);
const KeywordTable kDiversionCodes(kDiversionCodeNames);
const KeywordTable kCharsets(kCharsetNames);
const KeywordTable kContentSubtypes(kContentSubtypeNames);
const KeywordTable kContentDispositions(kContentDispositionNames);
const KeywordTable kDispositionHandling(kDispositionHandlingNames);
const KeywordTable kEventPackages(kEventPackageNames);
const KeywordTable kMediaTypes(kMediaTypeNames);
const KeywordTable kPriorities(kPriorityNames);
const KeywordTable kCallInfoPurposes(kCallInfoPurposeNames);
const KeywordTable kReasonProtocols(kReasonProtocolNames);
const KeywordTable kRefreshers(kRefresherNames);
const KeywordTable kUriSchemes(kUriSchemeNames);
const KeywordTable kAddressTypes(kAddressTypeNames);
const KeywordTable kSubscriptionStates(kSubscriptionStateNames);
const KeywordTable kTransports(kTransportNames);
const KeywordTable kUserParams(kUserParamNames);
const KeywordTable kMethods(kMethodNames);

namespace {

// The name (NUL-terminated) equals the text, compared with `same` byte by byte;
// the name is never read past its NUL.
template <class Same>
bool NameEquals(const char* name, TextRef text, Same same)
{
    for (std::uint32_t i = 0; i < text.length; ++i) {
        if (name[i] == 0 || !same(name[i], text.data[i])) {
            return false;
        }
    }
    return name[text.length] == 0;
}

bool SameByte(char a, char b)
{
    return a == b;
}

bool SameNoCase(char a, char b)
{
    return ToLowerAscii(a) == ToLowerAscii(b);
}

}  // namespace

template <class Match>
std::uint32_t KeywordTable::FindFirst(TextRef text, Match match) const
{
    if (text.IsNull()) {
        return 0;
    }
    for (std::uint32_t i = 0; i < mCount; ++i) {
        if (match(mNames[i])) {
            return i;
        }
    }
    return 0;
}

std::uint32_t KeywordTable::Find(TextRef text) const
{
    return FindFirst(text, [text](const char* name) { return NameEquals(name, text, SameByte); });
}

std::uint32_t KeywordTable::FindNoCase(TextRef text) const
{
    return FindFirst(text, [text](const char* name) { return NameEquals(name, text, SameNoCase); });
}

std::uint32_t KeywordTable::FindPrefixNoCase(TextRef text) const
{
    return FindFirst(text, [text](const char* name) {
        const std::string_view word(name);
        return word.size() >= text.length && text.EqualsNoCase(word.substr(0, text.length));
    });
}

std::uint32_t PrivacyValue(TextRef text)
{
    if (text.Equals("none")) {
        return 0;
    }
    for (std::uint32_t bit = 0; bit < 5; ++bit) {
        if (text.Equals(kPrivacyNames[bit])) {
            return 1u << bit;
        }
    }
    return 32;
}

const char* PrivacyName(std::uint32_t value)
{
    if (value == 0) {
        return "none";
    }
    for (std::uint32_t bit = 0; bit < 5; ++bit) {
        if (value & (1u << bit)) {
            return kPrivacyNames[bit];
        }
    }
    return "";
}

}  // namespace com::norvane::sip
