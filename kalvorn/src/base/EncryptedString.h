// A secret kept encrypted in memory: AES-256-CBC with PKCS#7 padding under a
// key and IV built at run time whenever they are needed and held only in
// CSecureStrings. Part of each comes from addresses of objects made once per
// process, so cipher text from one process does not decrypt in another. The
// plain text exists only in the CSecureString that GetDecryptedData returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/SecureString.h"

namespace vantorkit {

// The fixed values the key and IV are built from. Change them, if at all,
// before the first secret is encrypted: cipher text made under other values no
// longer decrypts.
struct CEncryptionKeySettings {
    std::uint64_t keyPiece1 = 0x6d2f8a1c93e4b705ULL;
    std::uint64_t keyPiece2Mask = 0xa4c71e5b28f03d96ULL;  // applied to a per-process address
    std::uint64_t keyPiece3 = 0x1f95d3b7e06a4c28ULL;
    std::uint64_t keyPiece4 = 0xc83e0b6f5a9d1274ULL;
    std::uint64_t ivPiece1Mask = 0x5b7e29d4c10f8a63ULL;  // applied to a second per-process address
    std::uint64_t ivPiece2 = 0x92a4f06de37b185cULL;
};

class CEncryptedString {
public:
    CEncryptedString() = default;
    CEncryptedString(const void* pData, std::size_t length);
    CEncryptedString(const CEncryptedString& other);
    CEncryptedString(CEncryptedString&& other) noexcept;
    CEncryptedString& operator=(const CEncryptedString& other);
    CEncryptedString& operator=(CEncryptedString&& other) noexcept;
    ~CEncryptedString() = default;

    // Replaces the secret; a length of 0, or a failure (logged), leaves the object empty.
    void Encrypt(const void* pData, std::size_t length);
    // The plain text; empty when the object is empty or decryption fails (logged).
    CSecureString GetDecryptedData() const;

    std::uint64_t GetLength() const { return m_unLength; }
    bool IsEmpty() const { return m_unLength == 0; }
    const CSecureString& GetEncryptedData() const { return m_Data; }

    // Append the 32-byte key or the 16-byte IV to an empty secure string.
    static void BuildKey(CSecureString& key);
    static void BuildIV(CSecureString& iv);

    static void SetKeySettings(const CEncryptionKeySettings& settings);
    static CEncryptionKeySettings GetKeySettings();

private:
    std::uint64_t m_unLength = 0;
    CSecureString m_Data;
};

}  // namespace vantorkit
