#include "base/CryptographicHashImpl.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <sstream>

#include "base/Assert.h"
#include "base/CryptoLog.h"
#include "base/Log.h"

namespace vantorkit {
namespace {

const EVP_MD* EvpDigestOf(etDigestAlgorithm algorithm)
{
    switch (algorithm) {
    case eDIGEST_MD5: return EVP_md5();
    case eDIGEST_SHA1: return EVP_sha1();
    case eDIGEST_SHA224: return EVP_sha224();
    case eDIGEST_SHA256: return EVP_sha256();
    case eDIGEST_SHA384: return EVP_sha384();
    case eDIGEST_SHA512: return EVP_sha512();
    case eDIGEST_SHA3_224: return EVP_sha3_224();
    case eDIGEST_SHA3_256: return EVP_sha3_256();
    case eDIGEST_SHA3_384: return EVP_sha3_384();
    case eDIGEST_SHA3_512: return EVP_sha3_512();
    case eDIGEST_SHAKE128: return EVP_shake128();
    case eDIGEST_SHAKE256: return EVP_shake256();
    default: return nullptr;
    }
}

// Output size asked of the extendable-output digests; 0 for the others.
std::size_t XofLengthOf(etDigestAlgorithm algorithm)
{
    switch (algorithm) {
    case eDIGEST_SHAKE128: return 16;
    case eDIGEST_SHAKE256: return 32;
    default: return 0;
    }
}

}  // namespace

CEvpHash::CEvpHash(const char* logName, std::size_t xofLength) : m_szLogName(logName), m_nXofLength(xofLength) {}

bool CEvpHash::StartDigest(const EVP_MD* digest)
{
    auto context = std::move(m_pContext);
    if (!context) {
        context.reset(EVP_MD_CTX_new());
        if (!context) {
            VT_LOG_ERROR << CCryptoLogPrefix{m_szLogName, "Initialize", this}
                         << "Failed to create digest context: " << TakeOpenSSLErrorReason();
            return false;
        }
    }
    if (EVP_DigestInit_ex(context.get(), digest, nullptr) != 1) {
        VT_LOG_ERROR << CCryptoLogPrefix{m_szLogName, "Initialize", this}
                     << "Failed to initialize digest context: " << TakeOpenSSLErrorReason();
        return false;
    }
    m_pContext = std::move(context);
    return true;
}

bool CEvpHash::Update(const void* pData, std::size_t length)
{
    VT_ASSERT_MSG(m_pContext != nullptr, "In order to update data, digest must be first initialized");
    if (length == 0) {
        return true;  // an empty buffer may come without a pointer
    }
    VT_ASSERT_MSG(pData != nullptr, "Data buffer cannot be null");
    if (EVP_DigestUpdate(m_pContext.get(), pData, length) != 1) {
        VT_LOG_ERROR << CCryptoLogPrefix{m_szLogName, "Update", this}
                     << "Failed to update digest: " << TakeOpenSSLErrorReason();
        return false;
    }
    return true;
}

bool CEvpHash::GetDigest(std::vector<std::uint8_t>& digest)
{
    VT_ASSERT_MSG(m_pContext != nullptr, "In order to get data, digest must be first initialized");
    digest.resize(EVP_MAX_MD_SIZE);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_pContext.get()) != 1) {
        VT_LOG_ERROR << CCryptoLogPrefix{m_szLogName, "GetDigest", this}
                     << "Failed to copy digest context: " << TakeOpenSSLErrorReason();
        digest.clear();
        return false;
    }
    bool done = true;
    if (m_nXofLength != 0) {
        std::size_t xofLength = m_nXofLength;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_DIGEST_PARAM_XOFLEN, &xofLength),
                               OSSL_PARAM_construct_end()};
        done = EVP_MD_CTX_set_params(copy.get(), params) == 1;
    }
    unsigned int written = 0;
    done = done && EVP_DigestFinal_ex(copy.get(), digest.data(), &written) == 1;
    if (!done) {
        VT_LOG_ERROR << CCryptoLogPrefix{m_szLogName, "GetDigest", this}
                     << "Failed to finalize digest context: " << TakeOpenSSLErrorReason();
        digest.clear();
        return false;
    }
    digest.resize(written);
    return true;
}

CCryptographicHashImpl::CCryptographicHashImpl(etDigestAlgorithm algorithm)
    : CEvpHash("CCryptographicHash", XofLengthOf(algorithm)), m_eAlgorithm(algorithm)
{
}

const EVP_MD* CCryptographicHashImpl::FindDigest(const char* method)
{
    const EVP_MD* digest = EvpDigestOf(m_eAlgorithm);
    if (digest == nullptr) {
        std::ostringstream name;
        StreamHashAlgorithmName(name, m_eAlgorithm);
        VT_LOG_ERROR << CCryptoLogPrefix{LogName(), method, this} << "Failed to get algorithm implementation for "
                     << name.str() << ": " << TakeOpenSSLErrorReason();
    }
    return digest;
}

bool CCryptographicHashImpl::IsAvailableInFIPSMode(const EVP_MD* digest)
{
    if (EVP_default_properties_is_fips_enabled(nullptr) == 0) {
        return true;
    }
    const CCryptoLogPrefix prefix{LogName(), "Initialize", this};
    const char* name = EVP_MD_get0_name(digest);
    if (name == nullptr) {
        VT_LOG_ERROR << prefix << "Failed to get algorithm name from EVP_MD";
        return false;
    }
    EVP_MD* fetched = EVP_MD_fetch(nullptr, name, "fips=yes");
    if (fetched == nullptr) {
        ERR_clear_error();
        VT_LOG_ERROR << prefix << "Algorithm " << name << " is not available in FIPS provider";
        return false;
    }
    const bool hasProvider = EVP_MD_get0_provider(fetched) != nullptr;
    EVP_MD_free(fetched);
    if (!hasProvider) {
        VT_LOG_ERROR << prefix << "Algorithm " << name << " fetched but provider is null";
    }
    return hasProvider;
}

bool CCryptographicHashImpl::Initialize()
{
    const EVP_MD* digest = FindDigest("Initialize");
    if (digest == nullptr || !IsAvailableInFIPSMode(digest)) {
        DropDigest();
        return false;
    }
    return StartDigest(digest);
}

std::int32_t CCryptographicHashImpl::GetDigestSize()
{
    const EVP_MD* digest = FindDigest("GetDigestSize");
    return digest != nullptr ? EVP_MD_get_size(digest) : 0;
}

}  // namespace vantorkit
