#include "base/http/WWWAuthenticateTool.h"

#include <atomic>
#include <cstddef>
#include <string_view>
#include <utility>

#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/http/WWWAuthenticateBasic.h"
#include "base/http/WWWAuthenticateBearer.h"
#include "base/http/WWWAuthenticateDigest.h"
#include "base/http/WWWAuthenticateMGToken.h"
#include "base/http/WWWAuthenticateNegotiate.h"
#include "base/http/WWWAuthenticateSelectAuthMethod.h"

namespace vantorkit {

const char EmptyEntityBodyMD5[] = "d41d8cd98f00b204e9800998ecf8427e";

namespace {

std::atomic<bool> g_bAllowClearCredentialsOverPlainConnections{false};

// Character classes of the "C" locale, whatever the global locale is.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool HasControlCharacter(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

etWWWAuthMethod SchemeOfToken(std::string_view token)
{
    static constexpr std::pair<std::string_view, etWWWAuthMethod> kSchemes[] = {
        {"basic", eBASIC},     {"digest", eDIGEST}, {"negotiate", eNEGOTIATE},
        {"MGToken", eMG_TOKEN}, {"bearer", eBEARER},
    };
    for (const auto& [name, method] : kSchemes) {
        if (EqualsIgnoreCase(token, name)) {
            return method;
        }
    }
    return eWWW_AUTH_UNKNOWN;
}

// A position in the header value that only moves within it.
class CHeaderReader {
public:
    explicit CHeaderReader(std::string_view text) : m_Text(text) {}

    bool AtEnd() const { return m_nPos >= m_Text.size(); }
    std::size_t Position() const { return m_nPos; }
    void MoveTo(std::size_t pos) { m_nPos = pos < m_Text.size() ? pos : m_Text.size(); }
    char Peek() const { return m_Text[m_nPos]; }  // only when not AtEnd

    void SkipSpace()
    {
        while (!AtEnd() && IsSpace(m_Text[m_nPos])) {
            ++m_nPos;
        }
    }
    // Consumes one character; false at the end.
    bool Take(char& c)
    {
        if (AtEnd()) {
            return false;
        }
        c = m_Text[m_nPos++];
        return true;
    }
    void Skip()
    {
        if (!AtEnd()) {
            ++m_nPos;
        }
    }
    std::string_view ReadAlphanumeric()
    {
        const std::size_t start = m_nPos;
        while (!AtEnd() && IsAlphanumeric(m_Text[m_nPos])) {
            ++m_nPos;
        }
        return m_Text.substr(start, m_nPos - start);
    }
    std::string_view ReadUntilSpaceOrComma()
    {
        const std::size_t start = m_nPos;
        while (!AtEnd() && !IsSpace(m_Text[m_nPos]) && m_Text[m_nPos] != ',') {
            ++m_nPos;
        }
        return m_Text.substr(start, m_nPos - start);
    }
    // After the opening quote: the text up to the closing quote, which is
    // consumed; "\" takes the next character as it is. False when the text
    // ends first.
    bool ReadQuoted(std::string& value)
    {
        while (!AtEnd()) {
            char c = m_Text[m_nPos++];
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                if (AtEnd()) {
                    return false;
                }
                c = m_Text[m_nPos++];
            }
            value.push_back(c);
        }
        return false;
    }

private:
    std::string_view m_Text;
    std::size_t m_nPos = 0;
};

enum class ParamsOutcome { eNEXT_CHALLENGE, eFAILED };

// The parameters of a Basic, Digest or Bearer challenge, read right after its
// scheme token. Leaves the reader where the next challenge starts.
ParamsOutcome ReadParameters(CHeaderReader& reader, WWWAuthParameters& parameters)
{
    std::size_t restart = reader.Position();
    bool hasParameter = false;
    for (;;) {
        reader.SkipSpace();
        const std::string_view name = reader.ReadAlphanumeric();
        if (name.empty() && reader.AtEnd()) {
            return ParamsOutcome::eNEXT_CHALLENGE;
        }
        reader.SkipSpace();
        char c = 0;
        if (!reader.Take(c)) {
            // A last word on its own: read it again as a scheme token.
            reader.MoveTo(restart);
            return ParamsOutcome::eNEXT_CHALLENGE;
        }
        if (c != '=') {
            if (c != ',' || hasParameter) {
                // The name starts the next challenge.
                reader.MoveTo(restart);
            }
            return ParamsOutcome::eNEXT_CHALLENGE;
        }
        reader.SkipSpace();
        if (reader.AtEnd()) {
            return ParamsOutcome::eFAILED;
        }
        std::string value;
        if (reader.Peek() == '"') {
            reader.Skip();
            if (!reader.ReadQuoted(value)) {
                return ParamsOutcome::eFAILED;
            }
        } else {
            value = reader.ReadUntilSpaceOrComma();
        }
        if (HasControlCharacter(value)) {
            return ParamsOutcome::eFAILED;
        }
        parameters[ToLower(std::string(name))].push_back(std::move(value));
        hasParameter = true;
        reader.SkipSpace();
        if (reader.Take(c) && c != ',') {
            return ParamsOutcome::eFAILED;
        }
        restart = reader.Position();
    }
}

const char* SchemeName(etWWWAuthMethod method)
{
    switch (method) {
        case eBASIC: return "Basic";
        case eDIGEST: return "Digest";
        case eNEGOTIATE: return "Negotiate";
        case eMG_TOKEN: return "MGToken";
        case eBEARER: return "Bearer";
        default: return "unknown";
    }
}

// Basic, Bearer and MGToken put a reusable secret on the wire as it is.
void DropClearCredentialSchemes(WWWAuthChallenges& challenges)
{
    for (const etWWWAuthMethod method : {eBASIC, eBEARER, eMG_TOKEN}) {
        if (challenges.erase(method) != 0) {
            VT_LOG_WARNING << VT_STATIC_PREFIX("CWWWAuthenticateTool", "Create") << "[SECURITY] "
                           << SchemeName(method)
                           << " authentication is not answered for a server reached without TLS.";
        }
    }
}

}  // namespace

const std::string& GetFirstParameterValue(const WWWAuthParameters& parameters, const std::string& sName)
{
    const auto found = parameters.find(sName);
    return found == parameters.end() || found->second.empty() ? GetEmptyString() : found->second.front();
}

bool CWWWAuthenticateTool::ParseChallenges(const std::string& sHeaderValue, WWWAuthChallenges& challenges)
{
    WWWAuthChallenges collected;
    CHeaderReader reader(sHeaderValue);
    for (;;) {
        reader.SkipSpace();
        const etWWWAuthMethod method = SchemeOfToken(reader.ReadAlphanumeric());
        if (reader.AtEnd()) {
            // A scheme token that ends the text is a challenge without parameters.
            if (method == eNEGOTIATE) {
                collected[method]["auth-data"].emplace_back();
            } else if (method != eWWW_AUTH_UNKNOWN) {
                collected[method];
            }
            break;
        }
        switch (method) {
            case eNEGOTIATE: {
                reader.SkipSpace();
                const std::string_view data = reader.ReadUntilSpaceOrComma();
                reader.SkipSpace();
                reader.Skip();
                if (HasControlCharacter(data)) {
                    return false;
                }
                collected[method]["auth-data"].emplace_back(data);
                break;
            }
            case eMG_TOKEN:
                reader.SkipSpace();
                reader.Skip();
                collected[method];
                break;
            case eBASIC:
            case eDIGEST:
            case eBEARER:
                if (ReadParameters(reader, collected[method]) == ParamsOutcome::eFAILED) {
                    return false;
                }
                break;
            default:
                reader.Skip();
                break;
        }
    }
    for (auto& [method, parameters] : collected) {
        WWWAuthParameters& target = challenges[method];
        for (auto& [name, values] : parameters) {
            std::vector<std::string>& list = target[name];
            list.insert(list.end(), values.begin(), values.end());
        }
    }
    return true;
}

std::shared_ptr<CWWWAuthenticateTool> CWWWAuthenticateTool::Create(const std::string& sHeaderValue,
                                                                   bool bSecureTarget, bool bUseStandaloneMD5,
                                                                   etAuthenticationTarget eTarget)
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX("CWWWAuthenticateTool", "Create") << MaskSensitiveLogData(sHeaderValue);
    WWWAuthChallenges challenges;
    if (!ParseChallenges(sHeaderValue, challenges)) {
        VT_LOG_WARNING << VT_STATIC_PREFIX("CWWWAuthenticateTool", "Create")
                       << "The authentication header could not be parsed.";
        return nullptr;
    }
    if (eTarget == eAUTH_TARGET_SERVER && !bSecureTarget && !GetAllowClearCredentialsOverPlainConnections()) {
        DropClearCredentialSchemes(challenges);
    }
    if (challenges.empty()) {
        return nullptr;
    }

    std::shared_ptr<CWWWAuthenticateTool> pTool;
    const bool bBasicAndDigestOnly =
        challenges.size() == 2 && challenges.count(eBASIC) != 0 && challenges.count(eDIGEST) != 0;
    if (challenges.size() == 1 || bBasicAndDigestOnly) {
        const etWWWAuthMethod method = bBasicAndDigestOnly ? eDIGEST : challenges.begin()->first;
        const WWWAuthParameters& parameters = challenges[method];
        switch (method) {
            case eBASIC:
                pTool = std::make_shared<internal::CWWWAuthenticateBasic>(GetFirstParameterValue(parameters, "realm"));
                break;
            case eDIGEST:
                pTool = std::make_shared<internal::CWWWAuthenticateDigest>(parameters, bUseStandaloneMD5);
                break;
            case eNEGOTIATE:
                pTool = std::make_shared<internal::CWWWAuthenticateNegotiate>(
                    GetFirstParameterValue(parameters, "auth-data"));
                break;
            case eMG_TOKEN:
                pTool = std::make_shared<internal::CWWWAuthenticateMGToken>();
                break;
            case eBEARER:
                pTool =
                    std::make_shared<internal::CWWWAuthenticateBearer>(GetFirstParameterValue(parameters, "realm"));
                break;
            default:
                return nullptr;
        }
    } else {
        pTool = std::make_shared<internal::CWWWAuthenticateSelectAuthMethod>(challenges);
    }
    pTool->SetSecureTarget(bSecureTarget);
    return pTool;
}

void CWWWAuthenticateTool::SetAllowClearCredentialsOverPlainConnections(bool bAllow)
{
    g_bAllowClearCredentialsOverPlainConnections.store(bAllow, std::memory_order_relaxed);
}

bool CWWWAuthenticateTool::GetAllowClearCredentialsOverPlainConnections()
{
    return g_bAllowClearCredentialsOverPlainConnections.load(std::memory_order_relaxed);
}

CWWWAuthenticateTool::CWWWAuthenticateTool(std::string sRealm, WWWAuthRealms realmsByAuthMethod)
    : m_RealmsByAuthMethod(std::move(realmsByAuthMethod)), m_sRealm(std::move(sRealm))
{
    VT_LOG_DEBUG << VT_PREFIX("CWWWAuthenticateTool", "CWWWAuthenticateTool") << "realm: " << m_sRealm;
}

CWWWAuthenticateTool::~CWWWAuthenticateTool()
{
    VT_LOG_DEBUG << VT_PREFIX("CWWWAuthenticateTool", "~CWWWAuthenticateTool");
}

bool CWWWAuthenticateTool::IsCredentialGiven(const std::shared_ptr<ICredential>& pCredential,
                                             const char* pClassName) const
{
    if (!pCredential) {
        VT_LOG_WARNING << CLogPrefix{pClassName, this, "SetCredentials"} << "No credential.";
    }
    return pCredential != nullptr;
}

WWWAuthRealms CWWWAuthenticateTool::OwnRealm(etWWWAuthMethod method, const std::string& sRealm)
{
    WWWAuthRealms realms;
    if (!sRealm.empty()) {
        realms[method].push_back(sRealm);
    }
    return realms;
}

std::string CWWWAuthenticateTool::GetNegotiateAuthData() { return {}; }

bool CWWWAuthenticateTool::HasCredentials() { return !m_sUserName.empty(); }

bool CWWWAuthenticateTool::IsStale() { return false; }

std::string CWWWAuthenticateTool::EntityBodyHash(const std::shared_ptr<IInputStream>& /*pBody*/)
{
    return EmptyEntityBodyMD5;
}

CChallenge::RealmsByAuthMethod ChallengeRealmsOf(const WWWAuthRealms& realms)
{
    CChallenge::RealmsByAuthMethod converted;
    for (const auto& [method, names] : realms) {
        if (method >= eBASIC && method <= eBEARER) {
            converted[method - eBASIC] = names;
        }
    }
    return converted;
}

}  // namespace vantorkit
