// Digests of the crypto library (EVP): MD5, SHA-1, SHA-2, SHA-3 and SHAKE. In
// FIPS mode (the library's default properties ask for "fips=yes") an
// algorithm the FIPS provider does not offer fails to initialise.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "base/CryptographicHash.h"

namespace vantorkit {

// What the hashes on a crypto-library digest context share: the running
// context, Update, and GetDigest on a copy of it.
class CEvpHash : public ICryptographicHash {
public:
    CEvpHash(const CEvpHash&) = delete;
    CEvpHash& operator=(const CEvpHash&) = delete;

    bool Update(const void* pData, std::size_t length) override;
    bool GetDigest(std::vector<std::uint8_t>& digest) override;

protected:
    // logName heads the log lines; xofLength is the output size of an
    // extendable-output digest, 0 for the others.
    CEvpHash(const char* logName, std::size_t xofLength);
    ~CEvpHash() override = default;

    // Starts the digest on the held context, or on a new one; on failure no
    // context is left.
    bool StartDigest(const EVP_MD* digest);
    void DropDigest() { m_pContext.reset(); }
    const char* LogName() const { return m_szLogName; }

private:
    const char* m_szLogName;
    std::size_t m_nXofLength;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_pContext{nullptr, EVP_MD_CTX_free};
};

class CCryptographicHashImpl : public CEvpHash {
public:
    explicit CCryptographicHashImpl(etDigestAlgorithm algorithm);

    bool Initialize() override;
    std::int32_t GetDigestSize() override;
    etDigestAlgorithm GetAlgorithm() const override { return m_eAlgorithm; }

private:
    const EVP_MD* FindDigest(const char* method);
    bool IsAvailableInFIPSMode(const EVP_MD* digest);

    etDigestAlgorithm m_eAlgorithm;
};

}  // namespace vantorkit
