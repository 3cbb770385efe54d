// The WebSocket package's helpers: the opening request of a WebSocket (RFC
// 6455), its origin, the accept-key digest, Base64, secure random bytes,
// masking, and the stream service type of a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/httpmessage/HttpMessage.h"
#include "platform/httpmessage/Url.h"
#include "platform/streams/Stream.h"
#include "platform/urlsession/UrlRequest.h"

namespace vantorkit {

// A GET request of HTTP/1.1 to the request's URL with, in this order: Host (with the
// port when the URL names one), Cookie (when given), Upgrade, Connection,
// Sec-WebSocket-Key, Sec-WebSocket-Version, Origin, Sec-WebSocket-Protocol (when
// protocols are given), then the request's own fields, which replace those of the
// same name. None when the request's URL is no absolute URL.
std::optional<platform::httpmessage::CHttpMessage> VTWCMakeUpgradeRequest(
    const platform::urlsession::CUrlRequest& request, const std::string& key, std::uint8_t version,
    const std::optional<std::string>& cookies, const std::vector<std::string>& protocols);
// The same, and Authorization last.
std::optional<platform::httpmessage::CHttpMessage> VTWCMakeAuthorizedUpgradeRequest(
    const platform::urlsession::CUrlRequest& request, const std::string& key, std::uint8_t version,
    const std::optional<std::string>& cookies, const std::vector<std::string>& protocols,
    const std::string& authorization);

// The 20-byte SHA-1 digest of the text's bytes.
std::vector<std::uint8_t> VTWCDigestSHA1(const std::string& text);
// Base64 without line breaks.
std::string VTWCBase64String(const std::vector<std::uint8_t>& data);
// Bytes from the secure random source; a failure of the source is fatal.
std::vector<std::uint8_t> VTWCRandomData(std::size_t count);
// XORs byte i with key byte i mod 4.
void VTWCApplyMask(std::uint8_t* buffer, std::size_t length, const std::uint8_t key[4]);
// As VTWCApplyMask, from one place to another (or the same).
void VTWCCopyMasked(std::uint8_t* to, const std::uint8_t* from, std::size_t length, const std::uint8_t key[4]);
// Scheme (ws as http, wss as https), "://", host and the port unless it is the scheme's default.
std::string VTWCOriginForURL(const platform::httpmessage::CUrl& url);
bool VTWCSchemeRequiresTLS(const platform::httpmessage::CUrl& url);
// The stream network service type of the request's: VoIP, video, background, voice
// or call signalling; none for any other.
std::optional<std::string> VTWCServiceTypeForRequest(const platform::urlsession::CUrlRequest& request);
std::unique_ptr<std::recursive_mutex> VTWCNewRecursiveMutex();
// An error of the package's domain with its description, and the HTTP status and the
// underlying error when given.
platform::streams::ErrorRef VTWCMakeError(std::int64_t code, const std::string& description,
                                          std::optional<std::int64_t> status = std::nullopt,
                                          const platform::streams::ErrorRef& underlying = nullptr);

}  // namespace vantorkit
