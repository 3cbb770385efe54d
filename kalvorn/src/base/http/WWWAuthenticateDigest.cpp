#include "base/http/WWWAuthenticateDigest.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "base/DataUtils.h"
#include "base/DigestCalculator.h"
#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/SystemServices.h"
#include "base/security/FIPSManager.h"

namespace vantorkit::internal {
namespace {

// In the order they are matched against the challenge's algorithm.
constexpr std::array<const char*, 4> kAlgorithms = {"SHA-256", "SHA-256-sess", "MD5", "MD5-sess"};

std::string SelectAlgorithm(const std::string& sOffered)
{
    for (const char* pName : kAlgorithms) {
        if (EqualsIgnoreCase(sOffered, pName)) {
            return pName;
        }
    }
    return "MD5";
}

std::string SelectQop(const std::string& sOffered)
{
    if (!sOffered.empty()) {
        const std::vector<std::string> pieces = Tokenize(sOffered, ',');
        for (const char* pQop : {"auth-int", "auth"}) {
            for (const std::string& piece : pieces) {
                if (piece == pQop) {
                    return pQop;
                }
            }
        }
    }
    VT_LOG_ERROR << "CWWWAuthenticateDigest::SelectQop() Unexpected qop value in digest authentication: " << sOffered;
    return {};
}

// The value as a quoted string with backslashes and double quotes escaped.
void AppendQuoted(CSecureString& header, std::string_view value)
{
    header.Append("\"");
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' || value[i] == '"') {
            header.Append(value.substr(start, i - start));
            header.Append("\\");
            start = i;
        }
    }
    header.Append(value.substr(start));
    header.Append("\"");
}

void AppendParameter(CSecureString& header, std::string_view name, std::string_view value)
{
    header.Append(", ");
    header.Append(name);
    header.Append("=");
    AppendQuoted(header, value);
}

}  // namespace

CWWWAuthenticateDigest::CWWWAuthenticateDigest(const WWWAuthParameters& parameters, bool bUseStandaloneMD5)
    : CWWWAuthenticateDigest(parameters, bUseStandaloneMD5, GenerateCNonce)
{
}

CWWWAuthenticateDigest::CWWWAuthenticateDigest(const WWWAuthParameters& parameters, bool bUseStandaloneMD5,
                                               const CNonceSource& cnonceSource)
    : CWWWAuthenticateTool(GetFirstParameterValue(parameters, "realm"), {}),
      m_sQop(SelectQop(GetFirstParameterValue(parameters, "qop"))),
      m_sNonce(GetFirstParameterValue(parameters, "nonce")),
      m_sOpaque(GetFirstParameterValue(parameters, "opaque")),
      m_sAlgorithm(SelectAlgorithm(GetFirstParameterValue(parameters, "algorithm"))),
      m_sCNonce(cnonceSource ? cnonceSource() : std::string()),
      m_bStale(EqualsIgnoreCase(GetFirstParameterValue(parameters, "stale"), "true")),
      m_bUseStandaloneMD5(bUseStandaloneMD5)
{
    const auto realms = parameters.find("realm");
    if (realms != parameters.end() && !realms->second.empty()) {
        RealmsByAuthMethod()[eDIGEST] = realms->second;
    }
}

std::string CWWWAuthenticateDigest::GenerateCNonce()
{
    std::array<std::uint8_t, 16> bytes{};
    if (!SecureRandomGetBytes(bytes.data(), bytes.size())) {
        VT_LOG_ERROR << "CWWWAuthenticateDigest::GenerateCNonce() Failed to obtain random bytes for cnonce value.";
        return {};
    }
    return ToHexString(bytes.data(), bytes.size());
}

bool CWWWAuthenticateDigest::MakeCalculator(DigestCalculator& calculator, const char* pMethod) const
{
    if (calculator.SetAlgorithm(m_sAlgorithm, IsSecureTarget() || m_bUseStandaloneMD5)) {
        return true;
    }
    VT_LOG_ERROR << "CWWWAuthenticateDigest::" << pMethod << "() Failed to initialize digest auth object for "
                 << m_sAlgorithm << " hash algorithm";
    return false;
}

void CWWWAuthenticateDigest::SetCredentials(const std::shared_ptr<ICredential>& pCredential)
{
    if (!IsCredentialGiven(pCredential, "CWWWAuthenticateDigest")) {
        return;
    }
    SetUserName(pCredential->GetUserName());
    const CEncryptedString suppliedHA1 = pCredential->GetHa1();
    if (!suppliedHA1.IsEmpty() && !StringEndsWith(m_sAlgorithm, "-sess")) {
        m_HA1 = suppliedHA1;
        return;
    }
    CSecureString ha1;
    DigestCalculator calculator;
    if (MakeCalculator(calculator, "SetCredentials")) {
        // A supplied HA1 is H(user ":" realm ":" password); "-sess" still binds it to the nonces.
        ha1 = suppliedHA1.IsEmpty()
                  ? calculator.CalculateHA1(GetRealm(), GetUserName(), pCredential->GetPassword().GetDecryptedData(),
                                            m_sNonce, m_sCNonce)
                  : calculator.CalculateSessionHA1(suppliedHA1.GetDecryptedData().View(), m_sNonce, m_sCNonce);
    }
    m_HA1.Encrypt(ha1.data(), ha1.size());
}

CSecureString CWWWAuthenticateDigest::NextAuthorizationHeader(const std::string& sMethod, const std::string& sURI,
                                                              const std::string& sBodyHash)
{
    DigestCalculator calculator;
    if (!MakeCalculator(calculator, "NextAuthorizationHeader")) {
        return {};
    }
    ++m_unNonceCount;
    char nonceCount[9];
    std::snprintf(nonceCount, sizeof(nonceCount), "%08x", m_unNonceCount);
    const std::string response = calculator.CalculateResponse(m_HA1.GetDecryptedData().View(), m_sNonce, nonceCount,
                                                              m_sCNonce, m_sQop, sMethod, sURI, sBodyHash);
    if (response.empty()) {
        return {};
    }

    CSecureString header("Digest username=");
    AppendQuoted(header, GetUserName());
    AppendParameter(header, "realm", GetRealm());
    AppendParameter(header, "uri", sURI);
    if (!m_sQop.empty()) {
        AppendParameter(header, "qop", m_sQop);
    }
    AppendParameter(header, "algorithm", m_sAlgorithm);
    if (!m_sNonce.empty()) {
        AppendParameter(header, "nonce", m_sNonce);
    }
    if (!m_sOpaque.empty()) {
        AppendParameter(header, "opaque", m_sOpaque);
    }
    AppendParameter(header, "nc", nonceCount);
    if (!m_sCNonce.empty()) {
        AppendParameter(header, "cnonce", m_sCNonce);
    }
    AppendParameter(header, "response", response);
    return header;
}

bool CWWWAuthenticateDigest::AcceptsHa1() { return !CFIPSManager::IsFIPSModeEnabled(); }

std::string CWWWAuthenticateDigest::EntityBodyHash(const std::shared_ptr<IInputStream>& pBody)
{
    if (m_sQop != "auth-int") {
        return EmptyEntityBodyMD5;
    }
    DigestCalculator calculator;
    if (!MakeCalculator(calculator, "EntityBodyHash")) {
        return {};
    }
    return calculator.CalculateEntityHash(pBody.get());
}

}  // namespace vantorkit::internal
