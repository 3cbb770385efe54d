#include "base/DigestCalculator.h"

#include "base/DataUtils.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vantorkit {
namespace {

struct CDigestToken {
    std::string_view name;
    etDigestAlgorithm algorithm;
    bool isSess;
};

const std::array<CDigestToken, 22>& DigestTokens()
{
    static const std::array<CDigestToken, 22> tokens = {{
        {"SHAKE-256", eDIGEST_SHAKE256, false}, {"SHAKE-256-sess", eDIGEST_SHAKE256, true},
        {"SHAKE-128", eDIGEST_SHAKE128, false}, {"SHAKE-128-sess", eDIGEST_SHAKE128, true},
        {"SHA3-512", eDIGEST_SHA3_512, false},  {"SHA3-512-sess", eDIGEST_SHA3_512, true},
        {"SHA3-384", eDIGEST_SHA3_384, false},  {"SHA3-384-sess", eDIGEST_SHA3_384, true},
        {"SHA3-256", eDIGEST_SHA3_256, false},  {"SHA3-256-sess", eDIGEST_SHA3_256, true},
        {"SHA3-224", eDIGEST_SHA3_224, false},  {"SHA3-224-sess", eDIGEST_SHA3_224, true},
        {"SHA-512", eDIGEST_SHA512, false},     {"SHA-512-sess", eDIGEST_SHA512, true},
        {"SHA-384", eDIGEST_SHA384, false},     {"SHA-384-sess", eDIGEST_SHA384, true},
        {"SHA-256", eDIGEST_SHA256, false},     {"SHA-256-sess", eDIGEST_SHA256, true},
        {"SHA-224", eDIGEST_SHA224, false},     {"SHA-224-sess", eDIGEST_SHA224, true},
        {"MD5", eDIGEST_MD5, false},            {"MD5-sess", eDIGEST_MD5, true},
    }};
    return tokens;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Restarts the hash, feeds the parts in order and writes the digest as
// lower-case hexadecimal into out; false when a step fails.
bool HashToHex(ICryptographicHash& hash, std::initializer_list<std::string_view> parts, CSecureString& out)
{
    out.Clear();
    if (!hash.Initialize()) {
        return false;
    }
    for (std::string_view part : parts) {
        if (!hash.Update(part.data(), part.size())) {
            return false;
        }
    }
    std::vector<std::uint8_t> digest;
    if (!hash.GetDigest(digest)) {
        return false;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    out.Resize(2 * digest.size());
    char* hex = out.data();
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    OPENSSL_cleanse(digest.data(), digest.size());
    return true;
}

}  // namespace

bool ParseDigestAlgorithmName(std::string_view token, etDigestAlgorithm& algorithm, bool& isSess)
{
    if (token.empty()) {
        algorithm = eDIGEST_MD5;
        isSess = false;
        return true;
    }
    for (const CDigestToken& entry : DigestTokens()) {
        if (EqualsIgnoringCase(token, entry.name)) {
            algorithm = entry.algorithm;
            isSess = entry.isSess;
            return true;
        }
    }
    return false;
}

bool DigestCalculator::SetAlgorithm(std::string_view token, bool useOwnMD5)
{
    etDigestAlgorithm algorithm = eDIGEST_UNSUPPORTED;
    bool isSess = false;
    if (!ParseDigestAlgorithmName(token, algorithm, isSess)) {
        return false;
    }
    m_bIsSess = isSess;
    SetHash(CreateCryptographicHash(algorithm, useOwnMD5));
    return m_pHash != nullptr;
}

CSecureString DigestCalculator::CalculateHA1(std::string_view realm, std::string_view userName,
                                             const CSecureString& password, std::string_view nonce,
                                             std::string_view cnonce)
{
    CSecureString ha1;
    if (!m_pHash || !HashToHex(*m_pHash, {userName, ":", realm, ":", password.View()}, ha1)) {
        return {};
    }
    return CalculateSessionHA1(ha1.View(), nonce, cnonce);
}

CSecureString DigestCalculator::CalculateSessionHA1(std::string_view ha1, std::string_view nonce,
                                                    std::string_view cnonce)
{
    CSecureString sessionKey;
    if (!m_pHash) {
        return sessionKey;
    }
    if (!m_bIsSess) {
        sessionKey = ha1;
    } else if (!HashToHex(*m_pHash, {ha1, ":", nonce, ":", cnonce}, sessionKey)) {
        sessionKey.Clear();
    }
    return sessionKey;
}

std::string DigestCalculator::CalculateEntityHash(IInputStream* pBody)
{
    if (!m_pHash || !m_pHash->Initialize()) {
        return {};
    }
    bool hashed = true;
    if (pBody != nullptr) {
        pBody->Rewind();
        std::vector<std::uint8_t> chunk(65536);
        for (std::uint64_t got = pBody->Read(chunk.data(), chunk.size()); got != 0 && hashed;
             got = pBody->Read(chunk.data(), chunk.size())) {
            hashed = m_pHash->Update(chunk.data(), static_cast<std::size_t>(got));
        }
        pBody->Rewind();
    }
    std::vector<std::uint8_t> digest;
    if (!hashed || !m_pHash->GetDigest(digest)) {
        return {};
    }
    return ToHexString(digest.data(), digest.size());
}

std::string DigestCalculator::CalculateResponse(std::string_view ha1, std::string_view nonce,
                                                std::string_view nonceCount, std::string_view cnonce,
                                                std::string_view qop, std::string_view method, std::string_view uri,
                                                std::string_view entity)
{
    if (!m_pHash) {
        return {};
    }
    CSecureString ha2;
    const bool hashed = EqualsIgnoringCase(qop, "auth-int")
                            ? HashToHex(*m_pHash, {method, ":", uri, ":", entity}, ha2)
                            : HashToHex(*m_pHash, {method, ":", uri}, ha2);
    if (!hashed) {
        return {};
    }
    CSecureString response;
    const bool answered =
        qop.empty() ? HashToHex(*m_pHash, {ha1, ":", nonce, ":", ha2.View()}, response)
                    : HashToHex(*m_pHash, {ha1, ":", nonce, ":", nonceCount, ":", cnonce, ":", qop, ":", ha2.View()},
                                response);
    return answered ? std::string(response.View()) : std::string();
}

}  // namespace vantorkit
