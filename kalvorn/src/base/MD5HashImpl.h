// MD5 (RFC 1321) for HTTP Digest that keeps working in FIPS mode: the crypto
// library's MD5 taken from its default provider, whatever the FIPS default
// properties say. Only made when a caller asks for it (CreateCryptographicHash
// with useOwnMD5).
#pragma once

#include <memory>

#include "base/CryptographicHashImpl.h"

namespace vantorkit {

class CMD5HashImpl : public CEvpHash {
public:
    CMD5HashImpl();

    bool Initialize() override;
    std::int32_t GetDigestSize() override { return 16; }
    etDigestAlgorithm GetAlgorithm() const override { return eDIGEST_MD5; }

private:
    std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> m_pDigest{nullptr, EVP_MD_free};
};

}  // namespace vantorkit
