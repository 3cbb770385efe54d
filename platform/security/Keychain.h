// The keychain: identities (certificate with private key) and certificates kept
// with a label, an application tag and an accessibility, found again by those
// attributes, by value or by a persistent reference.
//
// Kept as files in one directory (0700): one file per item (0600, PEM) and an
// index, each replaced atomically (written aside, then renamed). An identity's
// private key is kept only encrypted (PKCS#8, AES-256-CBC under a key derived
// from the keychain's passphrase by PBKDF2). One object per directory in the
// process; its operations may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/security/Certificate.h"
#include "platform/security/SecurityStatus.h"

namespace platform::security {

// Accessibility values.
extern const char kSecAttrAccessibleAfterFirstUnlock[];
extern const char kSecAttrAccessibleWhenUnlocked[];

class Keychain {
public:
    enum class ItemClass { kIdentity, kCertificate };
    using Item = std::variant<IdentityRef, CertificateRef>;
    using PersistentRef = std::vector<std::uint8_t>;

    struct Attributes {
        std::string label;
        std::string applicationTag;
        std::string accessibility;
    };

    struct Match {
        Item item;
        Attributes attributes;
        PersistentRef persistentRef;
    };

    // The keychain kept in the directory, made on the first write. Private keys are
    // written and read under the passphrase; opening the directory again with
    // another passphrase replaces it and reads the items anew (an identity whose
    // key it does not open is left out). Without a passphrase no identity is added.
    static std::shared_ptr<Keychain> AtDirectory(const std::string& directory, const std::string& passphrase);

    const std::string& GetDirectory() const { return m_sDirectory; }

    // errSecDuplicateItem when the class already holds that certificate; errSecIO when
    // the files cannot be written; errSecParam for an identity without a passphrase.
    OSStatus Add(const Item& item, const Attributes& attributes, PersistentRef* persistentRef);
    // Items of the class whose label and tag equal those asked for, in adding order;
    // errSecItemNotFound when none.
    OSStatus CopyMatching(ItemClass itemClass, const std::optional<std::string>& label,
                          const std::optional<std::string>& applicationTag, std::vector<Match>* matches);
    // The stored item with the same certificate (and class).
    OSStatus CopyMatchingValue(const Item& item, Match* match);
    OSStatus CopyItem(const PersistentRef& persistentRef, Match* match);
    OSStatus DeleteItem(const PersistentRef& persistentRef);
    // Deletes every stored item equal to one of the list; errSecItemNotFound when none was there.
    OSStatus DeleteItems(const std::vector<Item>& items);

    ~Keychain() = default;
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

private:
    struct Entry {
        std::string id;
        ItemClass itemClass;
        Attributes attributes;
        Item item;
    };

    Keychain(std::string directory, std::string passphrase)
        : m_sDirectory(std::move(directory)), m_sPassphrase(std::move(passphrase))
    {
    }

    void SetPassphrase(const std::string& passphrase);
    void LoadLocked();
    std::optional<std::string> ToPEMLocked(const Item& item) const;
    std::optional<Item> FromPEMLocked(const std::string& text, ItemClass itemClass) const;
    OSStatus SaveIndexLocked();
    std::vector<Entry>::iterator FindValueLocked(const Item& item);
    std::vector<Entry>::iterator FindReferenceLocked(const PersistentRef& persistentRef);
    Match MatchOf(const Entry& entry) const;

    const std::string m_sDirectory;
    std::mutex m_Mutex;
    std::string m_sPassphrase;
    bool m_bLoaded = false;
    std::vector<Entry> m_Entries;
};

}  // namespace platform::security
