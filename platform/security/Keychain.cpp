/*
 * Stores certificates and identities in one directory: a PEM file for each item, and a JSON index
 * with the ids, classes and attributes. AtDirectory hands out one shared object per path, whose
 * entries are read from disk at the first operation and again after the passphrase changes.
 * Operations on the entries take m_Mutex and then call the helpers named Locked, which rely on it
 * being held. An item's file is written before the index that lists it and removed after the index
 * has dropped it, so a stop between the two steps leaves an unlisted file, not a listed item
 * without its file.
 */
#include "platform/security/Keychain.h"

#include <json/json.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/foundation/JsonText.h"
#include "platform/security/PrivateFiles.h"

namespace platform::security {

const char kSecAttrAccessibleAfterFirstUnlock[] = "ck";
const char kSecAttrAccessibleWhenUnlocked[] = "ak";

namespace {

constexpr char kIndexFile[] = "index.json";
// Starts every persistent reference, so that IdOf can tell its own references from other bytes.
constexpr char kReferencePrefix[] = "vkc1:";

// Turns 16 random bytes into 32 lowercase hex digits, the byte 10 becoming "0a". An empty result
// means the random generator failed, and Add then stores nothing.
std::string NewItemId()
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) {
        return {};
    }
    std::string id;
    char digits[3];
    for (unsigned char byte : random) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        id += digits;
    }
    return id;
}

// Ids read from the index become part of file names, so only the form NewItemId makes is accepted:
// "../x" fails both the length and the digit test.
bool IsItemId(const std::string& id)
{
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Answers the certificate inside either kind of item by reference, without touching a reference
// count. A null identity gives a static empty reference that is never destroyed, so callers need
// only test the result for null.
const CertificateRef& CertificateOf(const Keychain::Item& item)
{
    static const CertificateRef& none = *new CertificateRef();
    if (const IdentityRef* identity = std::get_if<IdentityRef>(&item)) {
        return *identity ? (*identity)->GetCertificate() : none;
    }
    return std::get<CertificateRef>(item);
}

Keychain::ItemClass ClassOf(const Keychain::Item& item)
{
    return std::holds_alternative<IdentityRef>(item) ? Keychain::ItemClass::kIdentity
                                                     : Keychain::ItemClass::kCertificate;
}

const char* ClassName(Keychain::ItemClass itemClass)
{
    return itemClass == Keychain::ItemClass::kIdentity ? "identity" : "certificate";
}

Keychain::PersistentRef ReferenceOf(const std::string& id)
{
    const std::string text = kReferencePrefix + id;
    return Keychain::PersistentRef(text.begin(), text.end());
}

// The inverse of ReferenceOf. Bytes without the prefix, and the prefix with nothing after it, both
// give an empty id, which FindReferenceLocked takes as not found.
std::string IdOf(const Keychain::PersistentRef& reference)
{
    const std::string text(reference.begin(), reference.end());
    const std::string prefix = kReferencePrefix;
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    return text.substr(prefix.size());
}

}  // namespace

std::shared_ptr<Keychain> Keychain::AtDirectory(const std::string& directory, const std::string& passphrase)
{
    static std::mutex registryMutex;
    // Weak pointers let a keychain go with its last user, while users of the same path at the same
    // time share one object and so one mutex and one list. The map is never destroyed, so calls
    // made during process exit still find it.
    static auto& registry = *new std::map<std::string, std::weak_ptr<Keychain>>();
    std::string path = directory;
    // "/keys//" becomes "/keys" and "/" stays, so paths that differ only in trailing slashes share
    // one keychain.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    std::weak_ptr<Keychain>& entry = registry[path];
    std::shared_ptr<Keychain> keychain = entry.lock();
    if (!keychain) {
        keychain = std::shared_ptr<Keychain>(new Keychain(path, passphrase));
        entry = keychain;
    } else {
        // A keychain still in use takes the latest caller's passphrase, which then holds for its
        // other users too.
        keychain->SetPassphrase(passphrase);
    }
    return keychain;
}

void Keychain::SetPassphrase(const std::string& passphrase)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Entries read under the old passphrase are dropped, and the next operation reads the
    // directory again. The same passphrase given again keeps them.
    if (passphrase != m_sPassphrase) {
        m_sPassphrase = passphrase;
        m_bLoaded = false;
        m_Entries.clear();
    }
}

// Writes the certificate first and an identity's key after it, the order in which FromPEMLocked
// reads them. There is no text for an item without a certificate, for an identity while the
// passphrase is empty, or when OpenSSL fails.
std::optional<std::string> Keychain::ToPEMLocked(const Item& item) const
{
    const CertificateRef& certificate = CertificateOf(item);
    const bool identity = std::holds_alternative<IdentityRef>(item);
    if (!certificate || (identity && m_sPassphrase.empty())) {
        return std::nullopt;
    }
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr) {
        return std::nullopt;
    }
    bool ok = PEM_write_bio_X509(memory, certificate->Get()) == 1;
    if (ok && identity) {
        // PKCS#8 with PBKDF2 and AES-256-CBC; the key never reaches the file in the clear.
        ok = PEM_write_bio_PKCS8PrivateKey(memory, std::get<IdentityRef>(item)->GetPrivateKey(), EVP_aes_256_cbc(),
                                           m_sPassphrase.data(), static_cast<int>(m_sPassphrase.size()), nullptr,
                                           nullptr) == 1;
    }
    std::optional<std::string> text;
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied out before BIO_free.
    const long length = BIO_get_mem_data(memory, &data);
    if (ok && length > 0) {
        text.emplace(data, static_cast<std::size_t>(length));
    }
    BIO_free(memory);
    ERR_clear_error();
    return text;
}

// Reads the certificate and then, for an identity, the key that follows it, as the BIO goes on
// where the first read ended. An identity whose key cannot be decrypted with the current
// passphrase gives no item; it does not come back as a bare certificate.
std::optional<Keychain::Item> Keychain::FromPEMLocked(const std::string& text, ItemClass itemClass) const
{
    BIO* memory = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (memory == nullptr) {
        return std::nullopt;
    }
    std::optional<Item> item;
    X509* x509 = PEM_read_bio_X509(memory, nullptr, nullptr, nullptr);
    // CreateWithX509 takes its own reference, so the parsed one is freed right after. Both calls
    // accept the null of a failed parse.
    const CertificateRef certificate = Certificate::CreateWithX509(x509);
    X509_free(x509);
    if (certificate && itemClass == ItemClass::kCertificate) {
        item = certificate;
    } else if (certificate && !m_sPassphrase.empty()) {
        // Only an encrypted key is read.
        X509_SIG* encrypted = PEM_read_bio_PKCS8(memory, nullptr, nullptr, nullptr);
        // Each step runs only when the one before it gave a result. Identity::Create refuses a
        // null key and the free functions accept null, so one clean-up serves every outcome.
        PKCS8_PRIV_KEY_INFO* info = encrypted != nullptr ? PKCS8_decrypt(encrypted, m_sPassphrase.data(),
                                                                         static_cast<int>(m_sPassphrase.size()))
                                                         : nullptr;
        EVP_PKEY* key = info != nullptr ? EVP_PKCS82PKEY(info) : nullptr;
        if (IdentityRef identity = Identity::Create(certificate, key)) {
            item = std::move(identity);
        }
        EVP_PKEY_free(key);
        PKCS8_PRIV_KEY_INFO_free(info);
        X509_SIG_free(encrypted);
    }
    BIO_free(memory);
    ERR_clear_error();
    return item;
}

void Keychain::LoadLocked()
{
    if (m_bLoaded) {
        return;
    }
    // Set before anything is read: a missing or malformed index counts as an empty keychain and is
    // not tried again until the passphrase changes.
    m_bLoaded = true;
    const std::optional<std::string> text = ReadPrivateFile(m_sDirectory + "/" + kIndexFile);
    if (!text) {
        return;
    }
    Json::Value root;
    std::string errors;
    if (!platform::foundation::ParseJsonText(*text, root, errors) || !root.isObject() || !root["items"].isArray()) {
        return;
    }
    for (const Json::Value& value : root["items"]) {
        // From here on a bad entry is skipped by itself, and the rest of the index still loads.
        if (!value.isObject() || !value["id"].isString() || !value["class"].isString()) {
            continue;
        }
        Entry entry;
        entry.id = value["id"].asString();
        const std::string className = value["class"].asString();
        if (!IsItemId(entry.id) || (className != "identity" && className != "certificate")) {
            continue;
        }
        entry.itemClass = className == "identity" ? ItemClass::kIdentity : ItemClass::kCertificate;
        // An attribute that is absent or not a string becomes empty and does not cost the item.
        entry.attributes.label = value["label"].isString() ? value["label"].asString() : "";
        entry.attributes.applicationTag = value["tag"].isString() ? value["tag"].asString() : "";
        entry.attributes.accessibility = value["accessibility"].isString() ? value["accessibility"].asString() : "";
        const std::optional<std::string> pem = ReadPrivateFile(m_sDirectory + "/" + entry.id + ".pem");
        std::optional<Item> item = pem ? FromPEMLocked(*pem, entry.itemClass) : std::nullopt;
        if (!item) {
            continue;
        }
        entry.item = std::move(*item);
        m_Entries.push_back(std::move(entry));
    }
}

// Writes the whole index anew from m_Entries, so callers change the list first and must undo that
// change when this fails.
OSStatus Keychain::SaveIndexLocked()
{
    Json::Value root(Json::objectValue);
    Json::Value& items = root["items"] = Json::Value(Json::arrayValue);
    for (const Entry& entry : m_Entries) {
        Json::Value value(Json::objectValue);
        value["id"] = entry.id;
        value["class"] = ClassName(entry.itemClass);
        value["label"] = entry.attributes.label;
        value["tag"] = entry.attributes.applicationTag;
        value["accessibility"] = entry.attributes.accessibility;
        items.append(value);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return WriteFileAtomically(m_sDirectory + "/" + kIndexFile, Json::writeString(builder, root)) ? errSecSuccess
                                                                                                   : errSecIO;
}

// Matches on class and certificate bytes together, so a certificate and an identity built on it
// count as two items. It does not load the entries, unlike FindReferenceLocked: callers run
// LoadLocked first.
std::vector<Keychain::Entry>::iterator Keychain::FindValueLocked(const Item& item)
{
    const CertificateRef& certificate = CertificateOf(item);
    const ItemClass itemClass = ClassOf(item);
    return std::find_if(m_Entries.begin(), m_Entries.end(), [&](const Entry& entry) {
        return certificate && entry.itemClass == itemClass && CertificateOf(entry.item)->IsEqual(*certificate);
    });
}

std::vector<Keychain::Entry>::iterator Keychain::FindReferenceLocked(const PersistentRef& persistentRef)
{
    LoadLocked();
    const std::string id = IdOf(persistentRef);
    if (id.empty()) {
        return m_Entries.end();
    }
    return std::find_if(m_Entries.begin(), m_Entries.end(), [&](const Entry& entry) { return entry.id == id; });
}

Keychain::Match Keychain::MatchOf(const Entry& entry) const
{
    return Match{entry.item, entry.attributes, ReferenceOf(entry.id)};
}

OSStatus Keychain::Add(const Item& item, const Attributes& attributes, PersistentRef* persistentRef)
{
    if (!CertificateOf(item)) {
        return errSecParam;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    LoadLocked();
    if (FindValueLocked(item) != m_Entries.end()) {
        return errSecDuplicateItem;
    }
    // Tested ahead of ToPEMLocked, whose empty answer would turn a missing passphrase into
    // errSecAllocate.
    if (std::holds_alternative<IdentityRef>(item) && m_sPassphrase.empty()) {
        return errSecParam;
    }
    const std::optional<std::string> pem = ToPEMLocked(item);
    Entry entry{NewItemId(), ClassOf(item), attributes, item};
    if (!pem || entry.id.empty()) {
        return errSecAllocate;
    }
    const std::string file = m_sDirectory + "/" + entry.id + ".pem";
    if (!MakePrivateDirectory(m_sDirectory) || !WriteFileAtomically(file, *pem)) {
        return errSecIO;
    }
    m_Entries.push_back(entry);
    const OSStatus status = SaveIndexLocked();
    if (status != errSecSuccess) {
        // Takes back both steps, the list entry and the file, so that a later Add of the same item
        // is not refused as a duplicate.
        m_Entries.pop_back();
        unlink(file.c_str());
        return status;
    }
    if (persistentRef != nullptr) {
        *persistentRef = ReferenceOf(entry.id);
    }
    return errSecSuccess;
}

// An unset filter lets every value through, while a filter set to an empty string matches only
// items whose attribute is empty. Matches come in the order of the list, and when there are none
// the vector is left empty.
OSStatus Keychain::CopyMatching(ItemClass itemClass, const std::optional<std::string>& label,
                                const std::optional<std::string>& applicationTag, std::vector<Match>* matches)
{
    if (matches == nullptr) {
        return errSecParam;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    LoadLocked();
    matches->clear();
    for (const Entry& entry : m_Entries) {
        if (entry.itemClass == itemClass && (!label || entry.attributes.label == *label) &&
            (!applicationTag || entry.attributes.applicationTag == *applicationTag)) {
            matches->push_back(MatchOf(entry));
        }
    }
    return matches->empty() ? errSecItemNotFound : errSecSuccess;
}

// Looks an item up by its certificate, so a separately made object with the same bytes and class
// finds the stored one. When nothing is found, match keeps its old contents.
OSStatus Keychain::CopyMatchingValue(const Item& item, Match* match)
{
    if (match == nullptr || !CertificateOf(item)) {
        return errSecParam;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    LoadLocked();
    const auto found = FindValueLocked(item);
    if (found == m_Entries.end()) {
        return errSecItemNotFound;
    }
    *match = MatchOf(*found);
    return errSecSuccess;
}

OSStatus Keychain::CopyItem(const PersistentRef& persistentRef, Match* match)
{
    if (match == nullptr) {
        return errSecParam;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = FindReferenceLocked(persistentRef);
    if (found == m_Entries.end()) {
        return errSecItemNotFound;
    }
    *match = MatchOf(*found);
    return errSecSuccess;
}

OSStatus Keychain::DeleteItem(const PersistentRef& persistentRef)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = FindReferenceLocked(persistentRef);
    if (found == m_Entries.end()) {
        return errSecItemNotFound;
    }
    // A copy, since erasing invalidates found, while the id is still needed for the file name and
    // the entry for putting it back.
    const Entry removed = *found;
    m_Entries.erase(found);
    const OSStatus status = SaveIndexLocked();
    if (status != errSecSuccess) {
        m_Entries.push_back(removed);
        return status;
    }
    unlink((m_sDirectory + "/" + removed.id + ".pem").c_str());
    return errSecSuccess;
}

// Removes several items with a single index write. Items that are not stored are passed over, and
// one given twice is simply not found the second time; errSecItemNotFound is answered only when
// nothing at all was found.
OSStatus Keychain::DeleteItems(const std::vector<Item>& items)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    LoadLocked();
    // The whole list is kept, so that a failed save restores every entry at its old place after
    // any number of erasures.
    const std::vector<Entry> before = m_Entries;
    std::vector<std::string> removedIds;
    for (const Item& item : items) {
        const auto found = FindValueLocked(item);
        if (found != m_Entries.end()) {
            removedIds.push_back(found->id);
            m_Entries.erase(found);
        }
    }
    if (removedIds.empty()) {
        return errSecItemNotFound;
    }
    const OSStatus status = SaveIndexLocked();
    if (status != errSecSuccess) {
        m_Entries = before;
        return status;
    }
    // Files go only once the new index is written; until then a restored list still needs them.
    for (const std::string& id : removedIds) {
        unlink((m_sDirectory + "/" + id + ".pem").c_str());
    }
    return errSecSuccess;
}

}  // namespace platform::security
