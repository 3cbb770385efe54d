/*
 * Works out which TLS cipher suites may be offered, from two fixed tables and a set of blocked
 * names. The constructor filters a table through Enable, which fills three outputs: IANA names,
 * registry ids and an OpenSSL cipher string. Suites for TLS 1.3 go to their own outputs, and those
 * stay empty when the allowed versions leave that protocol out. No method changes the lists after
 * construction, so the getters hand out references to finished data.
 */
#include "base/security/CipherSuites.h"

#include "base/Log.h"
#include "base/StringUtils.h"

namespace vantorkit {

namespace {

// One suite under its three identifiers. The blocked set is matched against ianaName, while id and
// openSSLName are only copied to the output.
struct CipherSuite {
    const char* ianaName;
    std::uint16_t id;
    const char* openSSLName;
};

// Preference order.
constexpr CipherSuite kCipherSuites[] = {
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 0xC030, "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 0xC02C, "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", 0xC028, "ECDHE-RSA-AES256-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", 0xC024, "ECDHE-ECDSA-AES256-SHA384"},
    {"TLS_DH_DSS_WITH_AES_256_GCM_SHA384", 0x00A5, "DH-DSS-AES256-GCM-SHA384"},
    {"TLS_DHE_DSS_WITH_AES_256_GCM_SHA384", 0x00A3, "DHE-DSS-AES256-GCM-SHA384"},
    {"TLS_DH_RSA_WITH_AES_256_GCM_SHA384", 0x00A1, "DH-RSA-AES256-GCM-SHA384"},
    {"TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", 0x009F, "DHE-RSA-AES256-GCM-SHA384"},
    {"TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", 0x006B, "DHE-RSA-AES256-SHA256"},
    {"TLS_DHE_DSS_WITH_AES_256_CBC_SHA256", 0x006A, "DHE-DSS-AES256-SHA256"},
    {"TLS_DH_RSA_WITH_AES_256_CBC_SHA256", 0x0069, "DH-RSA-AES256-SHA256"},
    {"TLS_DH_DSS_WITH_AES_256_CBC_SHA256", 0x0068, "DH-DSS-AES256-SHA256"},
    {"TLS_ECDH_RSA_WITH_AES_256_GCM_SHA384", 0xC032, "ECDH-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDH_ECDSA_WITH_AES_256_GCM_SHA384", 0xC02E, "ECDH-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDH_RSA_WITH_AES_256_CBC_SHA384", 0xC02A, "ECDH-RSA-AES256-SHA384"},
    {"TLS_ECDH_ECDSA_WITH_AES_256_CBC_SHA384", 0xC026, "ECDH-ECDSA-AES256-SHA384"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", 0x009D, "AES256-GCM-SHA384"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA256", 0x003D, "AES256-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0xC02F, "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 0xC02B, "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 0xC027, "ECDHE-RSA-AES128-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", 0xC023, "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_DH_DSS_WITH_AES_128_GCM_SHA256", 0x00A4, "DH-DSS-AES128-GCM-SHA256"},
    {"TLS_DHE_DSS_WITH_AES_128_GCM_SHA256", 0x00A2, "DHE-DSS-AES128-GCM-SHA256"},
    {"TLS_DH_RSA_WITH_AES_128_GCM_SHA256", 0x00A0, "DH-RSA-AES128-GCM-SHA256"},
    {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", 0x009E, "DHE-RSA-AES128-GCM-SHA256"},
    {"TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", 0x0067, "DHE-RSA-AES128-SHA256"},
    {"TLS_DHE_DSS_WITH_AES_128_CBC_SHA256", 0x0040, "DHE-DSS-AES128-SHA256"},
    {"TLS_DH_RSA_WITH_AES_128_CBC_SHA256", 0x003F, "DH-RSA-AES128-SHA256"},
    {"TLS_DH_DSS_WITH_AES_128_CBC_SHA256", 0x003E, "DH-DSS-AES128-SHA256"},
    {"TLS_ECDH_RSA_WITH_AES_128_GCM_SHA256", 0xC031, "ECDH-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDH_ECDSA_WITH_AES_128_GCM_SHA256", 0xC02D, "ECDH-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDH_RSA_WITH_AES_128_CBC_SHA256", 0xC029, "ECDH-RSA-AES128-SHA256"},
    {"TLS_ECDH_ECDSA_WITH_AES_128_CBC_SHA256", 0xC025, "ECDH-ECDSA-AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", 0x009C, "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", 0x003C, "AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 0xC014, "ECDHE-RSA-AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", 0x002F, "AES128-SHA"},
    {"TLS_DHE_RSA_WITH_AES_128_CBC_SHA", 0x0033, "DHE-RSA-AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", 0x0035, "AES256-SHA"},
};

// Kept apart because OpenSSL configures TLS 1.3 suites separately from its older cipher list. The
// OpenSSL names equal the IANA names here.
constexpr CipherSuite kTLS13CipherSuites[] = {
    {"TLS_AES_128_GCM_SHA256", 0x1301, "TLS_AES_128_GCM_SHA256"},
    {"TLS_AES_256_GCM_SHA384", 0x1302, "TLS_AES_256_GCM_SHA384"},
    {"TLS_CHACHA20_POLY1305_SHA256", 0x1303, "TLS_CHACHA20_POLY1305_SHA256"},
    {"TLS_AES_128_CCM_SHA256", 0x1304, "TLS_AES_128_CCM_SHA256"},
    {"TLS_AES_128_CCM_8_SHA256", 0x1305, "TLS_AES_128_CCM_8_SHA256"},
};

// Bit 3 of the allowed versions mask: 12 contains it, 4 does not.
constexpr std::uint64_t kTLS13Bit = 8;

// Names and ids are appended in step and in table order, so the same index in both means the same
// suite. cipherList is assigned rather than appended to, so a second call on the same outputs
// would replace the string but extend the vectors.
template <std::size_t N>
void Enable(const CipherSuite (&table)[N], const std::set<std::string>& blockedNames,
            std::vector<std::string>& names, std::vector<std::uint16_t>& ids, std::string& cipherList)
{
    std::vector<std::string> openSSLNames;
    for (const CipherSuite& suite : table) {
        // The match is exact and case-sensitive on the IANA name. Blocking
        // "TLS_RSA_WITH_AES_128_CBC_SHA" removes id 0x002F and "AES128-SHA"; giving "AES128-SHA"
        // itself blocks nothing, and a name found in no table is ignored without a message.
        if (blockedNames.count(suite.ianaName) != 0) {
            VT_LOG_DEBUG << "CCipherSuites::CCipherSuites()Disabled " << suite.ianaName << " cipher suite";
            continue;
        }
        names.emplace_back(suite.ianaName);
        openSSLNames.emplace_back(suite.openSSLName);
        ids.push_back(suite.id);
    }
    // With all but the first two suites of kCipherSuites blocked, this gives
    // "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384".
    cipherList = JoinStrings(openSSLNames, ":");
}

}  // namespace

CCipherSuites::CCipherSuites(const std::set<std::string>& blockedNames, std::uint64_t allowedTLSVersions)
{
    // This table does not depend on allowedTLSVersions: its lists are filled even when the mask is
    // 8 or 0.
    Enable(kCipherSuites, blockedNames, m_Names, m_Ids, m_sCipherList);
    if ((allowedTLSVersions & kTLS13Bit) != 0) {
        Enable(kTLS13CipherSuites, blockedNames, m_TLS13Names, m_TLS13Ids, m_sTLS13CipherList);
    }
}

}  // namespace vantorkit
