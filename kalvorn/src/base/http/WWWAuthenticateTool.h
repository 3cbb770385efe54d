// HTTP authentication: the base of every scheme and the one factory. Create
// parses a "WWW-Authenticate" or "Proxy-Authenticate" value (outside input:
// a hand-written reader that always moves forward and stays inside the text)
// and returns the tool of the one usable scheme, or a selector that chooses
// among several once the credential arrives. The session asks the tool which
// credential kinds it accepts, hands it the credential and then asks it for
// the "Authorization" or "Proxy-Authorization" value of every request.
// Tools are made, used and released on the core thread; they hold no lock.
//
// Schemes that send a reusable secret as it is (Basic, Bearer, MGToken) are
// not answered for a server reached over a plain connection unless
// SetAllowClearCredentialsOverPlainConnections says so; proxies are answered
// whatever the connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/MemoryIOStream.h"
#include "base/SecureString.h"
#include "base/http/Challenge.h"
#include "base/http/Credential.h"

namespace vantorkit {

enum etWWWAuthMethod : std::int32_t {
    eWWW_AUTH_NONE = 0,
    eWWW_AUTH_UNKNOWN = 1,  // any other scheme token; never stored
    eBASIC = 2,
    eDIGEST = 3,
    eNEGOTIATE = 4,
    eMG_TOKEN = 5,
    eBEARER = 6,
};

// Who asked for the credentials: the server (401) or a proxy (407).
enum etAuthenticationTarget : std::int32_t {
    eAUTH_TARGET_SERVER = 0,
    eAUTH_TARGET_PROXY = 1,
};

// Parameter name, lower-cased, to its values in header order.
using WWWAuthParameters = std::map<std::string, std::vector<std::string>>;
using WWWAuthChallenges = std::map<etWWWAuthMethod, WWWAuthParameters>;
using WWWAuthRealms = std::map<etWWWAuthMethod, std::vector<std::string>>;

// The MD5 digest of the empty text, in lower-case hexadecimal.
extern const char EmptyEntityBodyMD5[];

// The first value of the parameter, or the empty text.
const std::string& GetFirstParameterValue(const WWWAuthParameters& parameters, const std::string& sName);

class CWWWAuthenticateTool : public std::enable_shared_from_this<CWWWAuthenticateTool> {
public:
    // The tool for the header value, or null when it holds no usable challenge.
    // bSecureTarget: the request's scheme is https or wss. bUseStandaloneMD5 is
    // handed to a Digest tool made here. eTarget says whether a server or a
    // proxy sent the value.
    static std::shared_ptr<CWWWAuthenticateTool> Create(const std::string& sHeaderValue, bool bSecureTarget,
                                                        bool bUseStandaloneMD5, etAuthenticationTarget eTarget);

    // Reads every challenge of the value. True, and the challenges added to the
    // map, only when the whole text was read; a quoted value may use "\" to
    // escape the next character. Fails on an unterminated or missing value, on
    // parameters not separated by ",", and on a value holding a control character.
    static bool ParseChallenges(const std::string& sHeaderValue, WWWAuthChallenges& challenges);

    // Off by default: Basic, Bearer and MGToken are then not answered for a
    // server reached without TLS. Process-wide; readable from any thread.
    static void SetAllowClearCredentialsOverPlainConnections(bool bAllow);
    static bool GetAllowClearCredentialsOverPlainConnections();

    CWWWAuthenticateTool(std::string sRealm, WWWAuthRealms realmsByAuthMethod);
    virtual ~CWWWAuthenticateTool();
    CWWWAuthenticateTool(const CWWWAuthenticateTool&) = delete;
    CWWWAuthenticateTool& operator=(const CWWWAuthenticateTool&) = delete;

    // The header value for the next request; empty on failure. sBodyHash is
    // what EntityBodyHash gave for the request's body.
    virtual CSecureString NextAuthorizationHeader(const std::string& sMethod, const std::string& sURI,
                                                  const std::string& sBodyHash) = 0;
    virtual void SetCredentials(const std::shared_ptr<ICredential>& pCredential) = 0;
    virtual bool AcceptsHa1() = 0;
    virtual bool AcceptsPortalUserToken() = 0;
    virtual bool AcceptsNegotiateToken() = 0;
    virtual bool AcceptsAuthToken() = 0;
    virtual bool AcceptsPassword() = 0;
    virtual std::string GetNegotiateAuthData();
    virtual bool HasCredentials();
    virtual bool IsStale();
    // The body hash to pass to NextAuthorizationHeader for a request with this
    // body (null for none). A scheme that protects the body (Digest with qop
    // "auth-int") reads the stream from its start with its own hash and rewinds
    // it; the others give EmptyEntityBodyMD5 without touching it.
    virtual std::string EntityBodyHash(const std::shared_ptr<IInputStream>& pBody);

    const std::string& GetRealm() const { return m_sRealm; }
    const WWWAuthRealms& GetRealmsByAuthMethod() const { return m_RealmsByAuthMethod; }
    const std::string& GetUserName() const { return m_sUserName; }
    void SetUserName(const std::string& sUserName) { m_sUserName = sUserName; }
    bool IsSecureTarget() const { return m_bSecureTarget; }
    void SetSecureTarget(bool bSecureTarget) { m_bSecureTarget = bSecureTarget; }

protected:
    // False, with a warning, for a null credential (a refusal, which the session handles).
    bool IsCredentialGiven(const std::shared_ptr<ICredential>& pCredential, const char* pClassName) const;
    // The realms by scheme of a one-scheme tool: its realm under its kind, when not empty.
    static WWWAuthRealms OwnRealm(etWWWAuthMethod method, const std::string& sRealm);
    WWWAuthRealms& RealmsByAuthMethod() { return m_RealmsByAuthMethod; }

private:
    WWWAuthRealms m_RealmsByAuthMethod;
    std::string m_sRealm;
    std::string m_sUserName;
    bool m_bSecureTarget = false;
};

// The tool's realms under the challenge's method numbers (Basic 0 to Bearer 4); other schemes are left out.
CChallenge::RealmsByAuthMethod ChallengeRealmsOf(const WWWAuthRealms& realms);

}  // namespace vantorkit
