#include "base/http/Challenge.h"

#include <atomic>
#include <utility>

namespace vantorkit {
namespace {

std::atomic<std::uint16_t> g_usNextChallengeId{1};

}  // namespace

CChallenge::CChallenge(std::string sRealm, std::string sHost, bool bAcceptHa1, bool bAcceptNegotiateToken,
                       bool bAcceptPortalUserToken, bool bAcceptAuthToken, bool bAcceptPassword,
                       std::string sLocation, RealmsByAuthMethod realmsByAuthMethod)
    : m_sRealm(std::move(sRealm)),
      m_sHost(std::move(sHost)),
      m_bAcceptHa1(bAcceptHa1),
      m_bAcceptNegotiateToken(bAcceptNegotiateToken),
      m_bAcceptPortalUserToken(bAcceptPortalUserToken),
      m_bAcceptAuthToken(bAcceptAuthToken),
      m_bAcceptPassword(bAcceptPassword),
      m_usId(g_usNextChallengeId.fetch_add(1, std::memory_order_relaxed)),
      m_sLocation(std::move(sLocation)),
      m_RealmsByAuthMethod(std::move(realmsByAuthMethod))
{
}

CChallenge::CChallenge(const CChallenge& other) { CopyFrom(other); }

CChallenge& CChallenge::operator=(const CChallenge& other)
{
    if (this != &other) {
        CopyFrom(other);
    }
    return *this;
}

void CChallenge::CopyFrom(const CChallenge& other)
{
    m_sRealm = other.m_sRealm;
    m_sHost = other.m_sHost;
    m_bAcceptHa1 = other.m_bAcceptHa1;
    m_bAcceptNegotiateToken = other.m_bAcceptNegotiateToken;
    m_bAcceptPortalUserToken = other.m_bAcceptPortalUserToken;
    m_bAcceptAuthToken = other.m_bAcceptAuthToken;
    m_bAcceptPassword = other.m_bAcceptPassword;
    m_usFailureCount.store(other.GetFailureCount());
    m_usId = other.m_usId;
    m_NegotiateData = other.m_NegotiateData;
    m_sLocation = other.m_sLocation;
    m_RealmsByAuthMethod = other.m_RealmsByAuthMethod;
    m_sRequestURL = other.m_sRequestURL;
}

std::uint16_t CChallenge::GetFailureCount() const { return m_usFailureCount.load(); }

void CChallenge::IncrementFailureCount() { m_usFailureCount.fetch_add(1); }

void CChallenge::SetNegotiateData(const std::string& sData) { m_NegotiateData.Encrypt(sData.data(), sData.size()); }

std::ostream& operator<<(std::ostream& os, const CChallenge& challenge)
{
    return os << "CChallenge: id=" << challenge.GetId() << " host=" << challenge.GetHost()
              << " realm=" << challenge.GetRealm() << " failureCount=" << challenge.GetFailureCount()
              << " acceptHa1=" << (challenge.AcceptsHa1() ? 1 : 0)
              << " acceptPortalUserToken=" << (challenge.AcceptsPortalUserToken() ? 1 : 0)
              << " acceptPassword=" << (challenge.AcceptsPassword() ? 1 : 0)
              << " acceptNegotiateToken=" << (challenge.AcceptsNegotiateToken() ? 1 : 0)
              << " acceptAuthToken=" << (challenge.AcceptsAuthToken() ? 1 : 0)
              << " location=" << challenge.GetLocation();
}

}  // namespace vantorkit
