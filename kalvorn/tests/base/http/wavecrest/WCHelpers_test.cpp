/*
 * Checks the helpers that turn a URL request into a WebSocket upgrade message, and the small
 * functions around them for origins, TLS choice, digests, masking, random data, service types and
 * locks. The upgrade tests compare serialised text, so a change in field order or spacing fails
 * just as a wrong value does. The other tests use tables of expected results or redo the
 * calculation byte by byte. No state is shared between the tests, so their order does not matter.
 */
#include "base/http/wavecrest/WCHelpers.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/streams/Stream.h"

namespace vantorkit {
namespace {

using platform::httpmessage::CUrl;
using platform::urlsession::CUrlRequest;

// Fixes the key and the version so that the request, cookies and protocols alone vary. A request
// that yields no message comes back as "none", a text no serialised message can equal.
std::string Serialised(const CUrlRequest& request, const std::optional<std::string>& cookies,
                       const std::vector<std::string>& protocols)
{
    const auto message = VTWCMakeUpgradeRequest(request, "a2V5", 13, cookies, protocols);
    return message ? message->CopySerializedMessage() : std::string("none");
}

TEST(VTWCMakeUpgradeRequest, FieldsInOrderAndTheRequestsOwnReplacingThem)
{
    CUrlRequest request("wss://example.test:443/socket?v=1");
    EXPECT_EQ(Serialised(request, "a=1; b=2", {"chat", "superchat"}),
              "GET /socket?v=1 HTTP/1.1\r\n"
              "Host: example.test:443\r\n"
              "Cookie: a=1; b=2\r\n"
              "Upgrade: websocket\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Key: a2V5\r\n"
              "Sec-WebSocket-Version: 13\r\n"
              "Origin: https://example.test\r\n"
              "Sec-WebSocket-Protocol: chat, superchat\r\n\r\n");
    // The name is set in lower case, yet the text below has one Origin line, in its usual place
    // and with this value: matching ignores case and replaces instead of adding. X-Extra matches
    // no generated field and goes to the end. Absent cookies and an empty protocol list drop their
    // lines altogether.
    request.Headers().Set("origin", "https://elsewhere.test");
    request.Headers().Set("X-Extra", "1");
    EXPECT_EQ(Serialised(request, std::nullopt, {}),
              "GET /socket?v=1 HTTP/1.1\r\n"
              "Host: example.test:443\r\n"
              "Upgrade: websocket\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Key: a2V5\r\n"
              "Sec-WebSocket-Version: 13\r\n"
              "Origin: https://elsewhere.test\r\n"
              "X-Extra: 1\r\n\r\n");
    // Without a port in the URL the Host line has none either. Authorization must follow the
    // generated fields, which is why the second search runs on to the blank line that ends the
    // message.
    const auto authorized = VTWCMakeAuthorizedUpgradeRequest(CUrlRequest("ws://example.test/"), "a2V5", 13,
                                                             std::nullopt, {}, "Basic a2l0OnNlY3JldA==");
    ASSERT_TRUE(authorized);
    const std::string text = authorized->CopySerializedMessage();
    EXPECT_NE(text.find("Host: example.test\r\n"), std::string::npos);
    EXPECT_NE(text.find("Origin: http://example.test\r\nAuthorization: Basic a2l0OnNlY3JldA==\r\n\r\n"),
              std::string::npos);
    // Text with no scheme and no host gives no message at all, so a caller has to test the result
    // before using it.
    EXPECT_EQ(Serialised(CUrlRequest("no url"), std::nullopt, {}), "none");
}

TEST(VTWCOriginForURL, DefaultPortsLeftOut)
{
    // The default port is judged by the mapped scheme: ws becomes http and drops 80, wss becomes
    // https and drops 443, but https keeps 80. An IPv6 host keeps its brackets, and a scheme
    // outside the web ones passes through unchanged.
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"wss://example.test:443/x", "https://example.test"},
        {"ws://example.test:8080/x", "http://example.test:8080"},
        {"ws://example.test:80/", "http://example.test"},
        {"https://example.test:80/", "https://example.test:80"},
        {"WS://[::1]:9000/", "http://[::1]:9000"},
        {"ftp://example.test/", "ftp://example.test"},
    };
    for (const auto& c : cases) {
        const auto url = CUrl::Parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(VTWCOriginForURL(*url), c.origin) << c.url;
    }
    EXPECT_TRUE(VTWCSchemeRequiresTLS(*CUrl::Parse("WSS://a.test/")));
    EXPECT_TRUE(VTWCSchemeRequiresTLS(*CUrl::Parse("https://a.test/")));
    EXPECT_FALSE(VTWCSchemeRequiresTLS(*CUrl::Parse("ws://a.test/")));
}

// RFC 6455: the accept key of the sample nonce, and the masked "Hello" of section 5.7.
TEST(VTWCHelpers, AcceptKeyAndMasking)
{
    EXPECT_EQ(VTWCBase64String(VTWCDigestSHA1("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11")),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::uint8_t hello[] = {'H', 'e', 'l', 'l', 'o'};
    // Works in place. 'H' is 0x48, and 0x48 ^ 0x37 gives 0x7f; the fifth byte wraps round to the
    // first key byte, so 'o' gives 0x6f ^ 0x37 = 0x58.
    VTWCApplyMask(hello, sizeof(hello), key);
    EXPECT_EQ(std::vector<std::uint8_t>(hello, hello + 5), (std::vector<std::uint8_t>{0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    // Every length and start: byte i with key byte i mod 4.
    for (std::size_t length = 0; length < 70; ++length) {
        // Three leading bytes stay outside the masked range, so it starts at an offset that is no
        // multiple of four. The key still counts from the start of the range: data[3] takes
        // key[0].
        std::vector<std::uint8_t> data(length + 3);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7);
        }
        std::vector<std::uint8_t> masked = data;
        VTWCApplyMask(masked.data() + 3, length, key);
        for (std::size_t i = 0; i < length; ++i) {
            ASSERT_EQ(masked[i + 3], data[i + 3] ^ key[i % 4]) << length << " " << i;
        }
        // Masked while copied elsewhere: the same bytes, and nothing written beside them.
        std::vector<std::uint8_t> copied(length + 2, 0xEE);
        // The target has one guard byte on each side. For length 5 it holds 7 bytes, of which 1 to
        // 5 may be written.
        VTWCCopyMasked(copied.data() + 1, data.data() + 3, length, key);
        EXPECT_EQ(std::vector<std::uint8_t>(copied.begin() + 1, copied.end() - 1),
                  std::vector<std::uint8_t>(masked.begin() + 3, masked.end()))
            << length;
        EXPECT_EQ(copied.front(), 0xEE);
        EXPECT_EQ(copied.back(), 0xEE);
    }
}

TEST(VTWCHelpers, RandomDataAndServiceTypes)
{
    // A chance repeat among twenty 16-byte random values is negligible, so a set smaller than
    // twenty means that the generator repeats itself.
    std::set<std::vector<std::uint8_t>> keys;
    for (int i = 0; i < 20; ++i) {
        const auto data = VTWCRandomData(16);
        ASSERT_EQ(data.size(), 16u);
        keys.insert(data);
    }
    EXPECT_EQ(keys.size(), 20u);
    // The known types are not one unbroken range: 5 has no stream service type although 4 and 11
    // do. Type 0 yields no value rather than a default name.
    const struct {
        std::uint64_t type;
        std::optional<std::string> expected;
    } cases[] = {
        {0, std::nullopt},
        {1, platform::streams::NSStreamNetworkServiceTypeVoIP},
        {2, platform::streams::NSStreamNetworkServiceTypeVideo},
        {3, platform::streams::NSStreamNetworkServiceTypeBackground},
        {4, platform::streams::NSStreamNetworkServiceTypeVoice},
        {5, std::nullopt},
        {11, platform::streams::NSStreamNetworkServiceTypeCallSignaling},
    };
    for (const auto& c : cases) {
        CUrlRequest request("ws://a.test/");
        request.SetNetworkServiceType(c.type);
        EXPECT_EQ(VTWCServiceTypeForRequest(request), c.expected) << c.type;
    }
    // The same thread locks twice, which a plain mutex would not permit. The pointer is declared
    // before the guards, so both unlock before the mutex can be destroyed.
    const auto mutex = VTWCNewRecursiveMutex();
    std::lock_guard<std::recursive_mutex> outer(*mutex);
    std::lock_guard<std::recursive_mutex> inner(*mutex);
}

}  // namespace
}  // namespace vantorkit
