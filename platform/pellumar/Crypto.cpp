#include "platform/pellumar/Crypto.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

namespace vantorkit::media {
namespace {

constexpr const char* kSuiteNames[] = {
    "AES_CM_128_HMAC_SHA1_80",
    "AES_CM_128_HMAC_SHA1_32",
    "AES_256_CM_HMAC_SHA1_80",
    "AES_256_CM_HMAC_SHA1_32",
};

void WipeVector(std::vector<std::uint8_t>& bytes) noexcept
{
    if (!bytes.empty()) {
        explicit_bzero(bytes.data(), bytes.size());
    }
}

}  // namespace

// CWipedBytes

CWipedBytes::CWipedBytes(const void* data, std::size_t length)
{
    Assign(data, length);
}

CWipedBytes::CWipedBytes(const CWipedBytes& other) : m_Bytes(other.m_Bytes) {}

CWipedBytes::CWipedBytes(CWipedBytes&& other) noexcept : m_Bytes(std::move(other.m_Bytes))
{
    other.m_Bytes.clear();
}

CWipedBytes& CWipedBytes::operator=(const CWipedBytes& other)
{
    if (this != &other) {
        Assign(other.m_Bytes.data(), other.m_Bytes.size());
    }
    return *this;
}

CWipedBytes& CWipedBytes::operator=(CWipedBytes&& other) noexcept
{
    if (this != &other) {
        Wipe();
        m_Bytes = std::move(other.m_Bytes);
        other.m_Bytes.clear();
    }
    return *this;
}

CWipedBytes::~CWipedBytes()
{
    Wipe();
}

void CWipedBytes::Assign(const void* data, std::size_t length)
{
    // A fresh buffer: the old one is wiped before it is released.
    std::vector<std::uint8_t> bytes(length);
    if (length != 0 && data) {
        std::memcpy(bytes.data(), data, length);
    }
    Wipe();
    m_Bytes.swap(bytes);
}

void CWipedBytes::Wipe() noexcept
{
    WipeVector(m_Bytes);
    m_Bytes.clear();
}

// CKeyInfo

CKeyInfo::CKeyInfo(const std::uint8_t* masterKey, std::size_t keyLength, const std::uint8_t* masterSalt,
                   std::size_t saltLength, std::int32_t keyMethod, std::uint64_t lifetime, std::uint32_t mki,
                   std::uint32_t mkiLength)
    : m_Key(masterKey, masterKey ? keyLength : 0),
      m_Salt(masterSalt, masterSalt ? saltLength : 0),
      m_nKeyMethod(keyMethod),
      m_ullLifetime(lifetime),
      m_unMki(mki),
      m_unMkiLength(mkiLength)
{
}

std::size_t CKeyInfo::GetMasterKey(std::uint8_t* buffer, std::size_t capacity) const
{
    const std::size_t count = buffer ? std::min(capacity, m_Key.size()) : 0;
    if (count != 0) {
        std::memcpy(buffer, m_Key.data(), count);
    }
    return count;
}

std::size_t CKeyInfo::GetMasterSalt(std::uint8_t* buffer, std::size_t capacity) const
{
    const std::size_t count = buffer ? std::min(capacity, m_Salt.size()) : 0;
    if (count != 0) {
        std::memcpy(buffer, m_Salt.data(), count);
    }
    return count;
}

bool CKeyInfo::operator==(const CKeyInfo& other) const
{
    return m_Key == other.m_Key && m_Salt == other.m_Salt && m_nKeyMethod == other.m_nKeyMethod &&
           m_ullLifetime == other.m_ullLifetime && m_unMki == other.m_unMki && m_unMkiLength == other.m_unMkiLength;
}

// CCryptoInfo

const char* CCryptoInfo::GetCryptoSuiteString(std::int32_t suite)
{
    if (suite < eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 || suite > eCRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32) {
        return "";
    }
    return kSuiteNames[suite - 1];
}

std::int32_t CCryptoInfo::GetCryptoSuiteFromString(const std::string& name)
{
    for (std::int32_t i = 0; i < 4; ++i) {
        if (name == kSuiteNames[i]) {
            return i + 1;
        }
    }
    return eCRYPTO_SUITE_NONE;
}

std::size_t CCryptoInfo::GetMasterKeyLengthFromCryptoSuite(std::int32_t suite)
{
    switch (suite) {
    case eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80:
    case eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32:
        return 16;
    case eCRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80:
    case eCRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32:
        return 32;
    default:
        return 0;
    }
}

std::size_t CCryptoInfo::GetSaltLengthFromCryptoSuite(std::int32_t suite)
{
    return GetMasterKeyLengthFromCryptoSuite(suite) == 0 ? 0 : 14;
}

bool CCryptoInfo::operator==(const CCryptoInfo& other) const
{
    return m_nTag == other.m_nTag && m_nCryptoSuite == other.m_nCryptoSuite &&
           m_unSessionParameters == other.m_unSessionParameters && m_nAcapIndex == other.m_nAcapIndex &&
           m_Keys == other.m_Keys;
}

std::string CCryptoInfo::ToString() const
{
    std::ostringstream text;
    text << "tag=" << m_nTag << " suite=" << GetCryptoSuiteString() << " acap=" << m_nAcapIndex
         << " params=" << m_unSessionParameters << " keys=" << m_Keys.size();
    return text.str();
}

// CCapabilityConfig

CCapabilityConfig::CCapabilityConfig(std::int32_t type, std::int32_t configNumber, std::int32_t transportIndex,
                                     std::int32_t protocol)
    : m_nType(type), m_nConfigNumber(configNumber), m_nTransportIndex(transportIndex), m_nMediaProtocol(protocol)
{
}

bool CCapabilityConfig::HasAttributeIndex(std::int32_t index) const
{
    return std::find(m_AttributeIndices.begin(), m_AttributeIndices.end(), index) != m_AttributeIndices.end();
}

bool CCapabilityConfig::operator==(const CCapabilityConfig& other) const
{
    return m_nType == other.m_nType && m_nConfigNumber == other.m_nConfigNumber &&
           m_nTransportIndex == other.m_nTransportIndex && m_nMediaProtocol == other.m_nMediaProtocol &&
           m_Cryptos == other.m_Cryptos && m_AttributeIndices == other.m_AttributeIndices;
}

std::string CCapabilityConfig::ToString() const
{
    std::ostringstream text;
    text << GetSDPConfigurationTypeStr(m_nType) << " cfg=" << m_nConfigNumber << " t=" << m_nTransportIndex << " "
         << GetMediaProtocolStr(m_nMediaProtocol);
    for (const CCryptoInfo& crypto : m_Cryptos) {
        text << " [" << crypto.ToString() << "]";
    }
    return text.str();
}

}  // namespace vantorkit::media
