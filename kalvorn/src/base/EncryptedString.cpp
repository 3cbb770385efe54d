#include "base/EncryptedString.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <climits>
#include <memory>
#include <utility>

#include "base/Assert.h"
#include "base/CryptoLog.h"
#include "base/Log.h"

namespace vantorkit {
namespace {

constexpr std::size_t kBlockSize = 16;

using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

struct CKeySettingsStore {
    std::atomic<std::uint64_t> keyPiece1, keyPiece2Mask, keyPiece3, keyPiece4, ivPiece1Mask, ivPiece2;

    explicit CKeySettingsStore(const CEncryptionKeySettings& settings) { Store(settings); }
    void Store(const CEncryptionKeySettings& settings)
    {
        keyPiece1 = settings.keyPiece1;
        keyPiece2Mask = settings.keyPiece2Mask;
        keyPiece3 = settings.keyPiece3;
        keyPiece4 = settings.keyPiece4;
        ivPiece1Mask = settings.ivPiece1Mask;
        ivPiece2 = settings.ivPiece2;
    }
};

CKeySettingsStore& KeySettings()
{
    static CKeySettingsStore store{CEncryptionKeySettings{}};
    return store;
}

// Addresses of two one-byte objects made on first use and never freed: they
// differ from one process to the next.
std::uint64_t KeyObjectAddress()
{
    static const char* const object = new char(0);
    return reinterpret_cast<std::uintptr_t>(object);
}

std::uint64_t IVObjectAddress()
{
    static const char* const object = new char(0);
    return reinterpret_cast<std::uintptr_t>(object);
}

void AppendPiece(CSecureString& target, std::uint64_t piece)
{
    target.Append(&piece, sizeof(piece));  // machine byte order
    OPENSSL_cleanse(&piece, sizeof(piece));
}

unsigned char* Bytes(CSecureString& text) { return reinterpret_cast<unsigned char*>(text.data()); }

CCryptoLogPrefix Prefix(const char* method, const void* object) { return {"CEncryptedString", method, object}; }

// Runs one direction of AES-256-CBC over the input; false with the failure text in error.
bool RunCipher(bool encrypt, const void* pInput, std::size_t length, CSecureString& output, std::string& error)
{
    if (length > static_cast<std::size_t>(INT_MAX) - kBlockSize) {
        error = std::string(encrypt ? "Failed to encrypt data: " : "Failed to decrypt data: ") + "input too long";
        return false;
    }
    CipherContextPtr context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context) {
        error = "Failed to create cipher: " + TakeOpenSSLErrorReason();
        return false;
    }
    CSecureString key;
    CSecureString iv;
    CEncryptedString::BuildKey(key);
    CEncryptedString::BuildIV(iv);
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, Bytes(key), Bytes(iv), encrypt ? 1 : 0) != 1) {
        error = "Failed to initialize cipher: " + TakeOpenSSLErrorReason();
        return false;
    }
    output.Resize(length + kBlockSize);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), Bytes(output), &written, static_cast<const unsigned char*>(pInput),
                         static_cast<int>(length)) != 1) {
        error = std::string(encrypt ? "Failed to encrypt data: " : "Failed to decrypt data: ") +
                TakeOpenSSLErrorReason();
        return false;
    }
    output.Resize(static_cast<std::size_t>(written) + kBlockSize);
    int last = 0;
    if (EVP_CipherFinal_ex(context.get(), Bytes(output) + written, &last) != 1) {
        error = "Failed to finalize last block: " + TakeOpenSSLErrorReason();
        return false;
    }
    output.Resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
    return true;
}

}  // namespace

CEncryptedString::CEncryptedString(const void* pData, std::size_t length) { Encrypt(pData, length); }

CEncryptedString::CEncryptedString(const CEncryptedString& other) : m_unLength(other.m_unLength), m_Data(other.m_Data)
{
}

CEncryptedString::CEncryptedString(CEncryptedString&& other) noexcept
    : m_unLength(std::exchange(other.m_unLength, 0)), m_Data(std::move(other.m_Data))
{
}

CEncryptedString& CEncryptedString::operator=(const CEncryptedString& other)
{
    if (this != &other) {
        m_unLength = other.m_unLength;
        m_Data = other.m_Data;
    }
    return *this;
}

CEncryptedString& CEncryptedString::operator=(CEncryptedString&& other) noexcept
{
    if (this != &other) {
        m_unLength = std::exchange(other.m_unLength, 0);
        m_Data.MoveAssign(other.m_Data);
    }
    return *this;
}

void CEncryptedString::Encrypt(const void* pData, std::size_t length)
{
    if (length != 0) {
        VT_ASSERT_MSG(pData != nullptr, "Data pointer cannot be null");
    }
    m_Data.Clear();
    m_unLength = 0;
    if (length == 0) {
        return;
    }
    CSecureString cipherText;
    std::string error;
    if (!RunCipher(true, pData, length, cipherText, error)) {
        VT_LOG_ERROR << Prefix("Encrypt", this) << error;
        return;
    }
    m_Data.MoveAssign(cipherText);
    m_unLength = length;
}

CSecureString CEncryptedString::GetDecryptedData() const
{
    CSecureString plainText;
    if (m_Data.empty()) {
        return plainText;
    }
    std::string error;
    if (!RunCipher(false, m_Data.data(), m_Data.size(), plainText, error)) {
        VT_LOG_ERROR << Prefix("GetDecryptedData", this) << error;
        plainText.Clear();
    }
    return plainText;
}

void CEncryptedString::BuildKey(CSecureString& key)
{
    CKeySettingsStore& settings = KeySettings();
    for (;;) {
        switch (key.size()) {
        case 0: AppendPiece(key, settings.keyPiece1); break;
        case 8: AppendPiece(key, KeyObjectAddress() ^ settings.keyPiece2Mask); break;
        case 16: AppendPiece(key, settings.keyPiece3); break;
        case 24: AppendPiece(key, settings.keyPiece4); break;
        default: return;  // 32, or a string that was not empty
        }
    }
}

void CEncryptedString::BuildIV(CSecureString& iv)
{
    CKeySettingsStore& settings = KeySettings();
    for (;;) {
        switch (iv.size()) {
        case 0: AppendPiece(iv, IVObjectAddress() ^ settings.ivPiece1Mask); break;
        case 8: AppendPiece(iv, settings.ivPiece2); break;
        default: return;  // 16, or a string that was not empty
        }
    }
}

void CEncryptedString::SetKeySettings(const CEncryptionKeySettings& settings) { KeySettings().Store(settings); }

CEncryptionKeySettings CEncryptedString::GetKeySettings()
{
    CKeySettingsStore& settings = KeySettings();
    return {settings.keyPiece1, settings.keyPiece2Mask, settings.keyPiece3,
            settings.keyPiece4, settings.ivPiece1Mask,  settings.ivPiece2};
}

}  // namespace vantorkit
