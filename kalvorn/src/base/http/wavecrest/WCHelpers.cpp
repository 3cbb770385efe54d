/*
 * Turns a URL request into the opening handshake request and supplies the small conversions around
 * it: origin, digest, Base64, random bytes, masking and errors. The functions hold no state of
 * their own and can be called in any order. Bad input from the caller, such as an unparsable URL,
 * comes back as an empty optional, while a failing digest or random source is fatal because no
 * handshake or mask can be made without it.
 */
#include "base/http/wavecrest/WCHelpers.h"

#include <cstring>

#include "base/Assert.h"
#include "base/CryptographicHash.h"
#include "base/DataUtils.h"
#include "base/SystemServices.h"
#include "base/http/wavecrest/WCProxyConnect.h"
#include "platform/foundation/NSError.h"
#include "platform/streams/Stream.h"

namespace vantorkit {

namespace {

// Keeps a port that the URL names even when it is the scheme's default, unlike VTWCOriginForURL:
// for wss with an explicit 443, Host ends in ":443" and Origin does not.
std::string HostWithNamedPort(const platform::httpmessage::CUrl& url)
{
    std::string host = url.HostForAuthority();
    if (url.Port()) {
        host += ":" + std::to_string(*url.Port());
    }
    return host;
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts) {
        // The separator goes in front of a part once there is text, so "a" and "b" give "a, b"
        // with nothing trailing.
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

}  // namespace

std::optional<platform::httpmessage::CHttpMessage> VTWCMakeUpgradeRequest(
    const platform::urlsession::CUrlRequest& request, const std::string& key, std::uint8_t version,
    const std::optional<std::string>& cookies, const std::vector<std::string>& protocols)
{
    const auto url = platform::httpmessage::CUrl::Parse(request.Url());
    if (!url) {
        return std::nullopt;
    }
    auto message = platform::httpmessage::CHttpMessage::CreateRequest("GET", *url);
    message.SetHeaderFieldValue("Host", HostWithNamedPort(*url));
    if (cookies) {
        message.SetHeaderFieldValue("Cookie", *cookies);
    }
    message.SetHeaderFieldValue("Upgrade", "websocket");
    message.SetHeaderFieldValue("Connection", "Upgrade");
    message.SetHeaderFieldValue("Sec-WebSocket-Key", key);
    // The version is promoted to int here, so 13 is written as the digits "13" and not as a
    // character.
    message.SetHeaderFieldValue("Sec-WebSocket-Version", std::to_string(version));
    message.SetHeaderFieldValue("Origin", VTWCOriginForURL(*url));
    if (!protocols.empty()) {
        message.SetHeaderFieldValue("Sec-WebSocket-Protocol", Joined(protocols));
    }
    // These come last so that a field the caller set, Origin for example, wins over the one built
    // above.
    for (const auto& [name, value] : request.Headers().Fields()) {
        message.SetHeaderFieldValue(name, value);
    }
    return message;
}

std::optional<platform::httpmessage::CHttpMessage> VTWCMakeAuthorizedUpgradeRequest(
    const platform::urlsession::CUrlRequest& request, const std::string& key, std::uint8_t version,
    const std::optional<std::string>& cookies, const std::vector<std::string>& protocols,
    const std::string& authorization)
{
    auto message = VTWCMakeUpgradeRequest(request, key, version, cookies, protocols);
    if (message) {
        // Set after the request's own fields, so this value replaces an Authorization the caller's
        // request already carried.
        message->SetHeaderFieldValue("Authorization", authorization);
    }
    return message;
}

std::vector<std::uint8_t> VTWCDigestSHA1(const std::string& text)
{
    std::vector<std::uint8_t> digest;
    const auto hash = CreateCryptographicHash(eDIGEST_SHA1, false);
    // The tests run left to right and stop at the first failure, so a missing hash object is not
    // used.
    if (!hash || !hash->Update(text.data(), text.size()) || !hash->GetDigest(digest)) {
        VT_FATAL("SHA-1 is not available");
    }
    return digest;
}

std::string VTWCBase64String(const std::vector<std::uint8_t>& data) { return Base64Encode(data.data(), data.size()); }

std::vector<std::uint8_t> VTWCRandomData(std::size_t count)
{
    std::vector<std::uint8_t> data(count);
    // The count is checked before it is narrowed: 2^32 would otherwise be cast to 0 and leave the
    // buffer as zeros.
    if (count > UINT32_MAX || !SecureRandomGetBytes(data.data(), static_cast<std::uint32_t>(count))) {
        VT_FATAL("Failed to generate random bytes with OSStatus: " << -1);
    }
    return data;
}

void VTWCApplyMask(std::uint8_t* buffer, std::size_t length, const std::uint8_t key[4])
{
    VTWCCopyMasked(buffer, buffer, length, key);
}

// The two ranges must be the same or not overlap at all; with a partial overlap a block's write
// would change source bytes not yet read. The key starts at its first byte on each call, so a
// payload masked in pieces must be cut at multiples of four.
void VTWCCopyMasked(std::uint8_t* to, const std::uint8_t* from, std::size_t length, const std::uint8_t key[4])
{
    // Sixteen bytes to a vector (the compiler's own vectors: SIMD where the target has it),
    // four vectors at a time, each read before it is written; the key repeats every four bytes.
    using Vector = std::uint64_t __attribute__((vector_size(16)));
    std::uint8_t wide[8];
    for (std::size_t k = 0; k < 8; ++k) {
        // The key twice over fills a word. Building it from bytes in memory order makes the result
        // the same on little-endian and big-endian machines.
        wide[k] = key[k % 4];
    }
    std::uint64_t word = 0;
    std::memcpy(&word, wide, sizeof(word));
    const Vector pattern = {word, word};
    std::size_t i = 0;
    // For 100 bytes this loop takes 64, the next takes four words up to 96, and the last takes the
    // remaining 4 singly.
    for (; i + 64 <= length; i += 64) {
        Vector a, b, c, d;
        std::memcpy(&a, from + i, 16);
        std::memcpy(&b, from + i + 16, 16);
        std::memcpy(&c, from + i + 32, 16);
        std::memcpy(&d, from + i + 48, 16);
        a ^= pattern;
        b ^= pattern;
        c ^= pattern;
        d ^= pattern;
        std::memcpy(to + i, &a, 16);
        std::memcpy(to + i + 16, &b, 16);
        std::memcpy(to + i + 32, &c, 16);
        std::memcpy(to + i + 48, &d, 16);
    }
    for (; i + 8 <= length; i += 8) {
        std::uint64_t value = 0;
        std::memcpy(&value, from + i, sizeof(value));
        value ^= word;
        std::memcpy(to + i, &value, sizeof(value));
    }
    // i is a multiple of 8 on arrival, so i % 4 carries on in step with the wide loops.
    for (; i < length; ++i) {
        to[i] = from[i] ^ key[i % 4];
    }
}

std::string VTWCOriginForURL(const platform::httpmessage::CUrl& url)
{
    std::string scheme = url.Scheme();
    if (scheme == "wss") {
        scheme = "https";
    } else if (scheme == "ws") {
        scheme = "http";
    }
    std::string origin = scheme + "://" + url.HostForAuthority();
    // The scheme has been mapped by now, so one test serves both families: wss on 443 drops the
    // port, while ws on 443 keeps ":443".
    if (url.Port() && !(*url.Port() == 80 && scheme == "http") && !(*url.Port() == 443 && scheme == "https")) {
        origin += ":" + std::to_string(*url.Port());
    }
    return origin;
}

bool VTWCSchemeRequiresTLS(const platform::httpmessage::CUrl& url)
{
    return url.Scheme() == "wss" || url.Scheme() == "https";
}

std::optional<std::string> VTWCServiceTypeForRequest(const platform::urlsession::CUrlRequest& request)
{
    switch (request.NetworkServiceType()) {
    case 1:
        return platform::streams::NSStreamNetworkServiceTypeVoIP;
    case 2:
        return platform::streams::NSStreamNetworkServiceTypeVideo;
    case 3:
        return platform::streams::NSStreamNetworkServiceTypeBackground;
    case 4:
        return platform::streams::NSStreamNetworkServiceTypeVoice;
    case 11:
        return platform::streams::NSStreamNetworkServiceTypeCallSignaling;
    default:
        return std::nullopt;
    }
}

std::unique_ptr<std::recursive_mutex> VTWCNewRecursiveMutex() { return std::make_unique<std::recursive_mutex>(); }

platform::streams::ErrorRef VTWCMakeError(std::int64_t code, const std::string& description,
                                          std::optional<std::int64_t> status,
                                          const platform::streams::ErrorRef& underlying)
{
    platform::foundation::NSError::UserInfo info{{platform::foundation::NSLocalizedDescriptionKey, description}};
    // Absent values get no entry at all, so a reader of the user info must expect either key to be
    // missing.
    if (status) {
        info.emplace(VTWCHTTPResponseErrorKey, *status);
    }
    if (underlying) {
        info.emplace(platform::foundation::NSUnderlyingErrorKey, underlying);
    }
    return platform::foundation::NSError::errorWithDomain(VTWCWebSocketErrorDomain, code, std::move(info));
}

}  // namespace vantorkit
