// fuzz-lib: kalvorn_static
// "WWW-Authenticate" / "Proxy-Authenticate" values. The first byte picks the
// secure-target flag (bit 0), the proxy target (bit 1) and the stand-alone MD5
// (bit 2); the rest is the header value. Parsed challenges must be known
// schemes with values free of control characters; a tool made from the value
// must give header values with no line break or NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/Log.h"
#include "base/MemoryIOStream.h"
#include "base/http/HttpMessage.h"
#include "base/http/WWWAuthenticateTool.h"

namespace {

using namespace vantorkit;

struct CFuzzCredential : ICredential {
    std::string GetUserName() const override { return "us\"er\\"; }
    CEncryptedString GetPassword() const override { return CEncryptedString("pw", 2); }
    CEncryptedString GetHa1() const override { return {}; }
    std::string GetDomain() const override { return {}; }
    std::string GetNegotiateToken() const override { return "neg"; }
    std::string GetPortalUserToken() const override { return "portal"; }
    std::string GetAccessToken() const override { return "token"; }
    const std::int64_t& GetAccessTokenExpiry() const override { return m_llExpiry; }
    std::string GetIdToken() const override { return {}; }
    std::int64_t m_llExpiry = 0;
};

bool HasControlCharacter(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SetLogLevel(-1);
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::string header(reinterpret_cast<const char*>(data + 1), size - 1);

    WWWAuthChallenges challenges;
    if (CWWWAuthenticateTool::ParseChallenges(header, challenges)) {
        for (const auto& [method, parameters] : challenges) {
            if (method < eBASIC || method > eBEARER) {
                std::abort();
            }
            for (const auto& [name, values] : parameters) {
                for (const std::string& value : values) {
                    if (HasControlCharacter(value)) {
                        std::abort();
                    }
                }
            }
        }
    }

    const auto tool = CWWWAuthenticateTool::Create(header, (flags & 1) != 0, (flags & 4) != 0,
                                                   (flags & 2) != 0 ? eAUTH_TARGET_PROXY : eAUTH_TARGET_SERVER);
    if (!tool) {
        return 0;
    }
    tool->AcceptsHa1();
    tool->AcceptsPassword();
    tool->GetNegotiateAuthData();
    tool->SetCredentials(std::make_shared<CFuzzCredential>());
    const auto body = std::make_shared<CMemoryIOStream>(std::string("{\"a\":1}"));
    const std::string bodyHash = tool->EntityBodyHash(body);
    for (int i = 0; i < 2; ++i) {
        const CSecureString value = tool->NextAuthorizationHeader("POST", "/p?q=\"1\"", bodyHash);
        if (!IsSafeHeaderText(std::string(value.View()))) {
            std::abort();
        }
    }
    return 0;
}
