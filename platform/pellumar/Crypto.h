// SRTP key material of a session (SDES, RFC 4568) and the capability
// configurations of SDP capability negotiation (RFC 5939) that carry it.
//
// Key bytes live only in CKeyInfo, whose storage is wiped whenever it is
// released or overwritten; no text form of these records shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pellumar/MediaTypes.h"

namespace vantorkit::media {

// A byte buffer that is zeroed before its memory is given back.
class CWipedBytes {
public:
    CWipedBytes() = default;
    CWipedBytes(const void* data, std::size_t length);
    CWipedBytes(const CWipedBytes& other);
    CWipedBytes(CWipedBytes&& other) noexcept;
    CWipedBytes& operator=(const CWipedBytes& other);
    CWipedBytes& operator=(CWipedBytes&& other) noexcept;
    ~CWipedBytes();

    void Assign(const void* data, std::size_t length);
    void Wipe() noexcept;
    const std::uint8_t* data() const { return m_Bytes.data(); }
    std::size_t size() const { return m_Bytes.size(); }
    bool operator==(const CWipedBytes& other) const { return m_Bytes == other.m_Bytes; }

private:
    std::vector<std::uint8_t> m_Bytes;
};

class CKeyInfo {
public:
    CKeyInfo() = default;
    CKeyInfo(const std::uint8_t* masterKey, std::size_t keyLength, const std::uint8_t* masterSalt,
             std::size_t saltLength, std::int32_t keyMethod, std::uint64_t lifetime, std::uint32_t mki,
             std::uint32_t mkiLength);

    // Copy at most `capacity` bytes into the buffer; the number copied.
    std::size_t GetMasterKey(std::uint8_t* buffer, std::size_t capacity) const;
    std::size_t GetMasterSalt(std::uint8_t* buffer, std::size_t capacity) const;
    std::size_t GetMasterKeyLength() const { return m_Key.size(); }
    std::size_t GetMasterSaltLength() const { return m_Salt.size(); }
    std::int32_t GetKeyMethod() const { return m_nKeyMethod; }
    std::uint64_t GetLifetime() const { return m_ullLifetime; }
    std::uint32_t GetMki() const { return m_unMki; }
    std::uint32_t GetMkiLength() const { return m_unMkiLength; }

    bool operator==(const CKeyInfo& other) const;

private:
    CWipedBytes m_Key;
    CWipedBytes m_Salt;
    std::int32_t m_nKeyMethod = 0;
    std::uint64_t m_ullLifetime = 0;
    std::uint32_t m_unMki = 0;
    std::uint32_t m_unMkiLength = 0;
};

// One SDES crypto attribute.
class CCryptoInfo {
public:
    // "AES_CM_128_HMAC_SHA1_80" ...; "" for any other suite.
    static const char* GetCryptoSuiteString(std::int32_t suite);
    // The suite of an exact name; eCRYPTO_SUITE_NONE for any other text.
    static std::int32_t GetCryptoSuiteFromString(const std::string& name);
    // 16 for suites 1 and 2, 32 for 3 and 4, 0 otherwise.
    static std::size_t GetMasterKeyLengthFromCryptoSuite(std::int32_t suite);
    // 14 for suites 1 to 4, 0 otherwise.
    static std::size_t GetSaltLengthFromCryptoSuite(std::int32_t suite);

    const char* GetCryptoSuiteString() const { return GetCryptoSuiteString(m_nCryptoSuite); }
    void AddKey(const CKeyInfo& key) { m_Keys.push_back(key); }
    bool operator==(const CCryptoInfo& other) const;
    // Tag, suite, acap number and session parameters; never the keys.
    std::string ToString() const;

    std::int32_t m_nTag = 0;
    std::int32_t m_nCryptoSuite = eCRYPTO_SUITE_NONE;
    std::uint32_t m_unSessionParameters = eCRYPTO_SESSION_PARAM_NONE;
    std::int32_t m_nAcapIndex = 0;  // the acap number it came in; -1 for a plain crypto attribute of an offer
    std::vector<CKeyInfo> m_Keys;
};

// One capability configuration: a transport (by its tcap number and protocol)
// with the crypto attributes to use on it.
class CCapabilityConfig {
public:
    CCapabilityConfig(std::int32_t type, std::int32_t configNumber, std::int32_t transportIndex,
                      std::int32_t protocol);

    std::int32_t GetType() const { return m_nType; }
    void SetType(std::int32_t type) { m_nType = type; }
    std::int32_t GetConfigNumber() const { return m_nConfigNumber; }
    void SetConfigNumber(std::int32_t number) { m_nConfigNumber = number; }
    std::int32_t GetTransportIndex() const { return m_nTransportIndex; }
    void SetTransportIndex(std::int32_t index) { m_nTransportIndex = index; }
    std::int32_t GetMediaProtocol() const { return m_nMediaProtocol; }
    void SetMediaProtocol(std::int32_t protocol) { m_nMediaProtocol = protocol; }

    void AddCrypto(const CCryptoInfo& crypto) { m_Cryptos.push_back(crypto); }
    const std::vector<CCryptoInfo>& GetCryptos() const { return m_Cryptos; }
    std::vector<CCryptoInfo>& GetCryptos() { return m_Cryptos; }

    void AddAttributeIndex(std::int32_t index) { m_AttributeIndices.push_back(index); }
    bool HasAttributeIndex(std::int32_t index) const;
    const std::vector<std::int32_t>& GetAttributeIndices() const { return m_AttributeIndices; }
    void SetAttributeIndices(std::vector<std::int32_t> indices) { m_AttributeIndices = std::move(indices); }

    bool operator==(const CCapabilityConfig& other) const;
    std::string ToString() const;

private:
    std::int32_t m_nType;
    std::int32_t m_nConfigNumber;
    std::int32_t m_nTransportIndex;
    std::int32_t m_nMediaProtocol;
    std::vector<CCryptoInfo> m_Cryptos;
    std::vector<std::int32_t> m_AttributeIndices;
};

}  // namespace vantorkit::media
