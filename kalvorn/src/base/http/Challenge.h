// One authentication demand of a server or proxy, as it travels to a
// credential provider and back: realm, host, which kinds of credential the
// offered schemes accept, and how often the credentials given so far failed.
// Every challenge made with the full constructor takes a new process-wide
// 16-bit id (1, 2, ... wrapping to 0); id 0 stands for no challenge.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/EncryptedString.h"

namespace vantorkit {

class CChallenge {
public:
    // Methods 0 Basic, 1 Digest, 2 Negotiate, 3 portal user token, 4 Bearer.
    using RealmsByAuthMethod = std::map<std::int32_t, std::vector<std::string>>;

    CChallenge() = default;
    CChallenge(std::string sRealm, std::string sHost, bool bAcceptHa1, bool bAcceptNegotiateToken,
               bool bAcceptPortalUserToken, bool bAcceptAuthToken, bool bAcceptPassword, std::string sLocation,
               RealmsByAuthMethod realmsByAuthMethod);
    // Copies carry the id and the failure count.
    CChallenge(const CChallenge& other);
    CChallenge& operator=(const CChallenge& other);
    ~CChallenge() = default;

    const std::string& GetRealm() const { return m_sRealm; }
    const std::string& GetHost() const { return m_sHost; }
    bool AcceptsHa1() const { return m_bAcceptHa1; }
    bool AcceptsNegotiateToken() const { return m_bAcceptNegotiateToken; }
    bool AcceptsPortalUserToken() const { return m_bAcceptPortalUserToken; }
    bool AcceptsAuthToken() const { return m_bAcceptAuthToken; }
    bool AcceptsPassword() const { return m_bAcceptPassword; }
    std::uint16_t GetId() const { return m_usId; }
    bool HasId() const { return m_usId != 0; }
    const std::string& GetLocation() const { return m_sLocation; }
    const RealmsByAuthMethod& GetRealmsByAuthMethod() const { return m_RealmsByAuthMethod; }

    std::uint16_t GetFailureCount() const;
    // Adds one, wrapping at 16 bits.
    void IncrementFailureCount();

    // Keeps the Negotiate data the server sent, encrypted.
    void SetNegotiateData(const std::string& sData);
    const CEncryptedString& GetNegotiateData() const { return m_NegotiateData; }
    void SetRequestURL(const std::string& sURL) { m_sRequestURL = sURL; }
    const std::string& GetRequestURL() const { return m_sRequestURL; }

private:
    void CopyFrom(const CChallenge& other);

    std::string m_sRealm;
    std::string m_sHost;
    bool m_bAcceptHa1 = false;
    bool m_bAcceptNegotiateToken = false;
    bool m_bAcceptPortalUserToken = false;
    bool m_bAcceptAuthToken = false;
    bool m_bAcceptPassword = false;
    std::atomic<std::uint16_t> m_usFailureCount{0};
    std::uint16_t m_usId = 0;
    CEncryptedString m_NegotiateData;
    std::string m_sLocation;
    RealmsByAuthMethod m_RealmsByAuthMethod;
    std::string m_sRequestURL;
};

// "CChallenge: id=1 host=h realm=r failureCount=0 acceptHa1=0 ... location=".
std::ostream& operator<<(std::ostream& os, const CChallenge& challenge);

}  // namespace vantorkit
