/*
 * Keeps two separate things below one data directory: a set of trusted certificates, one DER file
 * each, and a client identity with its chain. The trust files are replaced as a whole, read back
 * on demand and cached in memory, with m_Mutex guarding files and cache together. The identity and
 * chain certificates go into a keychain, while the user defaults hold the persistent references
 * that lead back to them. Saving therefore stores the items before the references, loading follows
 * the references to the items, and deleting removes the items before it forgets the references.
 */
#include "provider/certificate/apple/VTAppleCertificateStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "base/DataUtils.h"
#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/security/CertUtils.h"
#include "base/security/VTCertificateUtil.h"
#include "platform/foundation/BackupExclusion.h"
#include "platform/security/PrivateFiles.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"

using platform::foundation::NSError;
using platform::security::Keychain;
using platform::security::OSStatus;
using vantorkit::CCertUtils;
using vantorkit::CertificateArray;
using vantorkit::CreateUUIDString;
using vantorkit::StringEndsWith;
using vantorkit::VTCertificateUtil;

namespace {

// Each suffix is appended directly to the data directory and brings its own slash. Changing one
// makes data already stored under the old name unreachable.
constexpr char kTrustStore[] = "/TrustStore";
constexpr char kKeychain[] = "/Keychain";
constexpr char kUserDefaults[] = "/UserDefaults.json";

// The methods below pass 2, 3 and 4 for their own failures, and 0 when a certificate file cannot
// be written; 0 has no case and so gets the general text.
const char* StoreErrorText(std::int64_t code)
{
    switch (code) {
    case 1:
        return "Success.";
    case 2:
        return "Invalid/Corrupted certificate or unsupported encoding type.";
    case 3:
        return "Software internal error.";
    case 4:
        return "Failed to create certificate store.";
    case 5:
        return "Certificate store already exists.";
    default:
        return "General certificate error.";
    }
}

constexpr char kPOSIXErrorDomain[] = "NSPOSIXErrorDomain";

// An error of the system's: errno in the POSIX domain.
std::shared_ptr<const NSError> SystemError(int number)
{
    // The number is passed in, not read here, so the caller has to take errno straight after the
    // failing call, before cleanup or logging can overwrite it.
    return NSError::errorWithDomain(kPOSIXErrorDomain, number,
                                    {{platform::foundation::NSLocalizedDescriptionKey, std::string(std::strerror(number))}});
}

// "<the code's text>. <the reason underneath>", the error underneath kept with it.
void SetError(std::shared_ptr<const NSError>* error, std::int64_t code,
              const std::shared_ptr<const NSError>& underlying = nullptr)
{
    // A null error pointer means the caller wants no details, so the message is not even built.
    if (error == nullptr) {
        return;
    }
    NSError::UserInfo userInfo{{platform::foundation::NSLocalizedDescriptionKey,
                                std::string(StoreErrorText(code)) + ". " +
                                    (underlying ? underlying->localizedDescription() : std::string())}};
    if (underlying) {
        userInfo.emplace(platform::foundation::NSUnderlyingErrorKey, underlying);
    }
    *error = NSError::errorWithDomain(VTAppleCertificateStore::kErrorDomain, code, std::move(userInfo));
}

// Reports a keychain status under the system's own domain and number. SetError, in contrast, wraps
// a cause in one of the store's codes, so callers can meet both domains.
void SetStatusError(std::shared_ptr<const NSError>* error, OSStatus status)
{
    if (error != nullptr) {
        *error = NSError::errorWithDomain(
            platform::foundation::NSOSStatusErrorDomain, status,
            {{platform::foundation::NSLocalizedDescriptionKey, platform::security::CopyErrorMessageString(status)}});
    }
}

bool IsDirectory(const std::string& path)
{
    // stat follows symbolic links, so a link to a directory counts as one. A plain file at the
    // path, a missing path or a failing stat all give false.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// How an item shows in the log: its certificate's subject.
std::string Describe(const Keychain::Item& item)
{
    // get_if yields a null pointer for the kind the item does not hold, so at most one of the two
    // is set. A null reference inside the item ends as "(null)".
    const platform::security::CertificateRef* certificate = std::get_if<platform::security::CertificateRef>(&item);
    const platform::security::IdentityRef* identity = std::get_if<platform::security::IdentityRef>(&item);
    X509* x509 = certificate != nullptr && *certificate ? (*certificate)->Get()
                 : identity != nullptr && *identity     ? (*identity)->GetCertificate()->Get()
                                                        : nullptr;
    return x509 != nullptr ? CCertUtils::GetCertSubjectName(x509) : std::string("(null)");
}

void LogIdentityDetails(const char* method, const platform::security::IdentityRef& identity)
{
    const platform::security::CertificateRef certificate = identity ? identity->GetCertificate() : nullptr;
    if (!certificate) {
        VT_LOG_ERROR << method << " identity " << Describe(identity) << " s with no maching certificate OSStatus = "
                     << platform::security::errSecItemNotFound;
        return;
    }
    VT_LOG_INFO << method << " identity " << Describe(identity);
    VT_LOG_DEBUG << method << " Not certificate details on iOS: " << CCertUtils::GetCertIssuerName(certificate->Get());
}

// The item's persistent reference, the item (re-)added first when it is not kept
// yet or kept with another accessibility.
OSStatus PersistentRefCopyForSavedSecItem(Keychain& keychain, const Keychain::Item& item,
                                          const Keychain::Attributes& attributes, Keychain::PersistentRef* reference)
{
    constexpr char kFunction[] = "PersistentRefCopyForSavedSecItem";
    Keychain::Match match;
    // An item kept with another accessibility is removed so that it can be added afresh with the
    // wanted one. The result of the deletion is not looked at, since the second lookup shows what
    // is left.
    if (keychain.CopyMatchingValue(item, &match) == platform::security::errSecSuccess &&
        match.attributes.accessibility != attributes.accessibility) {
        VT_LOG_DEBUG << kFunction << " Delete " << Describe(item) << " from keychain before updating attributes";
        keychain.DeleteItem(match.persistentRef);
    }
    // This lookup decides between reusing and adding. An item that already had the right
    // accessibility is found again and its reference returned; one just deleted is no longer found
    // and goes on to Add, as does one that was not there before.
    OSStatus status = keychain.CopyMatchingValue(item, &match);
    if (status == platform::security::errSecSuccess && match.attributes.accessibility == attributes.accessibility) {
        *reference = match.persistentRef;
        return status;
    }
    VT_LOG_DEBUG << kFunction << " Add " << Describe(item) << " to keychain";
    status = keychain.Add(item, attributes, reference);
    // A duplicate is logged specially because the lookup just before did not give a usable item.
    // The status still goes back to the caller as a failure, and no further attempt is made.
    if (status == platform::security::errSecDuplicateItem) {
        VT_LOG_ERROR << kFunction << " OS X bug: item " << Describe(item) << " is duplicated, but it can't be found!";
    }
    return status;
}

}  // namespace

const char VTAppleCertificateStore::kErrorDomain[] = "com.norvane.vantor.certificatestore";
// This key and the next serve twice: as names in the user defaults and as an attribute of the
// keychain items. With another text, references saved earlier would no longer be found.
const char VTAppleCertificateStore::kIdentityReferenceKey[] =
    "com.norvane.vantorkit.kIdentityPersitenceReferenceToKeychainKey";
const char VTAppleCertificateStore::kCertificateChainReferencesKey[] =
    "com.norvane.vantorkit.kCertificateIdentityPersitenceReferenceToKeychainKey";

std::shared_ptr<VTAppleCertificateStore> VTAppleCertificateStore::initWithDataDirectory(
    const std::string& dataDirectory)
{
    return initWithDataDirectory(dataDirectory, vantorkit::CSecurityPolicyConfiguration::kDefaultCertificateStorePassword);
}

std::shared_ptr<VTAppleCertificateStore> VTAppleCertificateStore::initWithDataDirectory(
    const std::string& dataDirectory, const std::string& keyPassphrase)
{
    // An empty passphrase is replaced by the default one, so passing "" opens the keychain with
    // the same passphrase as the overload without that argument.
    return std::shared_ptr<VTAppleCertificateStore>(new VTAppleCertificateStore(
        dataDirectory,
        keyPassphrase.empty() ? std::string(vantorkit::CSecurityPolicyConfiguration::kDefaultCertificateStorePassword)
                              : keyPassphrase));
}

// An empty data directory leaves both the keychain and the user defaults null. The identity
// methods rely on this: saving is refused with errSecParam, loading finds nothing and deleting
// succeeds at once.
VTAppleCertificateStore::VTAppleCertificateStore(const std::string& dataDirectory, const std::string& keyPassphrase)
    : m_sDataDirectory(dataDirectory),
      m_pKeychain(dataDirectory.empty() ? nullptr : Keychain::AtDirectory(dataDirectory + kKeychain, keyPassphrase)),
      m_pUserDefaults(dataDirectory.empty()
                          ? nullptr
                          : platform::foundation::NSUserDefaults::defaultsAtPath(dataDirectory + kUserDefaults))
{
}

std::string VTAppleCertificateStore::certificateStoreDirectoryURL() const { return m_sDataDirectory + kTrustStore; }

bool VTAppleCertificateStore::certificateStoreDirectoryURLExists() const
{
    // The data directory is tested first because an empty one would turn the path into
    // "/TrustStore" at the root of the file system.
    return !m_sDataDirectory.empty() && IsDirectory(certificateStoreDirectoryURL());
}

bool VTAppleCertificateStore::createCertificateStoreDirectoryAndReturnError(std::shared_ptr<const NSError>* error)
{
    // The public method takes the lock and the Locked one expects it to be held. addCertificates
    // calls the Locked form for this reason: std::mutex is not recursive, so locking again on the
    // same thread would hang.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return CreateDirectoryLocked(error);
}

bool VTAppleCertificateStore::CreateDirectoryLocked(std::shared_ptr<const NSError>* error)
{
    constexpr char kMethod[] = "-[VTAppleCertificateStore createCertificateStoreDirectoryAndReturnError:]";
    // An existing directory counts as success and is left as it is, with its files and its backup
    // setting untouched.
    if (certificateStoreDirectoryURLExists()) {
        return true;
    }
    VT_LOG_DEBUG << kMethod << " Creating certificate store directory";
    const std::string directory = certificateStoreDirectoryURL();
    if (m_sDataDirectory.empty() || !platform::security::MakePrivateDirectory(directory)) {
        // With an empty data directory the condition stops before any system call, so errno would
        // be left over from something else; ENOENT is reported in its place.
        const std::shared_ptr<const NSError> failure = SystemError(m_sDataDirectory.empty() ? ENOENT : errno);
        VT_LOG_ERROR << kMethod << " Error creating certificate store directory: " << failure;
        if (error != nullptr) {
            *error = failure;
        }
        return false;
    }
    std::string reason;
    // Keeping the directory out of backups is best effort. A failure is logged and the directory
    // still counts as created.
    if (!platform::foundation::SetExcludedFromBackup(directory, true, &reason)) {
        VT_LOG_INFO << kMethod << " Failed to exclude Trust store from backing up " << reason;
    }
    return true;
}

bool VTAppleCertificateStore::DeleteCertificatesLocked()
{
    // The cache goes first, before any early return, so that certificates from memory are not
    // handed out after a deletion, even one that fails halfway.
    m_DerFormattedCertificates.reset();
    if (!certificateStoreDirectoryURLExists()) {
        return true;
    }
    std::error_code error;
    // The error_code form reports a failure through its argument where the other form would throw.
    // The directory itself goes too, so the next addCertificates has to create it again.
    std::filesystem::remove_all(certificateStoreDirectoryURL(), error);
    if (error) {
        VT_LOG_ERROR << "-[VTAppleCertificateStore deleteCertificates] Error deleting certificate store directory: "
                     << error.message();
        return false;
    }
    return true;
}

bool VTAppleCertificateStore::deleteCertificates()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return DeleteCertificatesLocked();
}

bool VTAppleCertificateStore::addCertificates(const std::vector<std::string>& certificates,
                                              std::shared_ptr<const NSError>* error)
{
    constexpr char kMethod[] = "-[VTAppleCertificateStore addCertificates:error:]";
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The given list replaces the stored set and is not added to it. The old files go before the
    // new ones are checked: with A and B stored, a call with C and an invalid entry writes C,
    // meets the invalid one, deletes everything and returns false, leaving no store at all. This
    // step also empties the cache, so the next read sees the new files. An empty list succeeds and
    // leaves an empty directory.
    DeleteCertificatesLocked();
    std::shared_ptr<const NSError> created;
    if (!CreateDirectoryLocked(&created)) {
        VT_LOG_ERROR << kMethod << " Unable to create directory: " << created;
        SetError(error, 4, created);
        return false;
    }
    const std::string directory = certificateStoreDirectoryURL();
    for (const std::string& pem : certificates) {
        std::optional<std::vector<std::uint8_t>> der =
            VTCertificateUtil::isCertificateFileValid(pem) ? VTCertificateUtil::DERFormatFromPEMFormat(pem)
                                                           : std::nullopt;
        // Only a certificate goes in: the trust evaluation reads every file as one.
        if (der && !platform::security::Certificate::CreateWithData(*der)) {
            der.reset();
        }
        // Failed validation, failed decoding and DER that does not parse as a certificate all
        // arrive here as an empty der, and share code 2 with no underlying error.
        if (!der) {
            VT_LOG_ERROR << kMethod << " Invalid certificate file detected";
            DeleteCertificatesLocked();
            SetError(error, 2);
            return false;
        }
        // The random name keeps files from colliding, so a certificate listed twice is stored
        // twice. The ".der" ending matters, as retrieveCertificatesFileNames picks files by it.
        const std::string file = directory + "/" + CreateUUIDString() + ".der";
        if (!platform::security::WriteFileAtomically(file, std::string(der->begin(), der->end()))) {
            // The error is captured before the cleanup below, whose own file operations could
            // change errno.
            const std::shared_ptr<const NSError> failure = SystemError(errno);
            VT_LOG_ERROR << kMethod << " Error saving certificates: " << failure;
            DeleteCertificatesLocked();
            SetError(error, 0, failure);
            return false;
        }
    }
    return true;
}

std::vector<std::string> VTAppleCertificateStore::retrieveCertificatesFileNames() const
{
    std::vector<std::string> files;
    std::error_code error;
    // When the directory cannot be opened, the iterator made with an error_code is already at its
    // end, so the result is an empty list and not an exception.
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(certificateStoreDirectoryURL(), error)) {
        const std::string name = entry.path().filename().string();
        // Both conditions must hold: "a.der" is taken, while ".a.der" and "a.pem" are passed over.
        if (!name.empty() && name[0] != '.' && StringEndsWith(name, ".der")) {
            files.push_back(entry.path().string());
        }
    }
    // The listing's order is the file system's; the names are random, so any order will do.
    std::sort(files.begin(), files.end());
    std::ostringstream names;
    for (const std::string& file : files) {
        // The write position is 0 only before the first name, so the separator goes between names
        // and not in front.
        names << (names.tellp() > 0 ? ", " : "") << file;
    }
    VT_LOG_DEBUG << "-[VTAppleCertificateStore retrieveCertificatesFileNames] certificatesFileNames[" << names.str()
                 << "]";
    return files;
}

std::optional<std::vector<std::vector<std::uint8_t>>> VTAppleCertificateStore::derFormattedCertificates()
{
    constexpr char kMethod[] = "-[VTAppleCertificateStore derFormattedCertificates]";
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The cache counts as filled even when it holds an empty list, so an empty store is not read
    // again on each call. The caller gets a copy and can use it after the lock is released.
    if (m_DerFormattedCertificates) {
        return m_DerFormattedCertificates;
    }
    // No directory gives nullopt, while an existing but empty one gives an empty list. The missing
    // case is not cached, so a store created later is noticed.
    if (!certificateStoreDirectoryURLExists()) {
        return std::nullopt;
    }
    VT_LOG_DEBUG << kMethod << " reading from files.";
    std::vector<std::vector<std::uint8_t>> certificates;
    for (const std::string& file : retrieveCertificatesFileNames()) {
        const std::optional<std::string> data = platform::security::ReadPrivateFile(file);
        // One unreadable file fails the whole read. The cache is set only after the loop, so a
        // partial set is neither returned nor remembered, and the next call tries again.
        if (!data) {
            VT_LOG_ERROR << kMethod << " Error reading the file: " << file;
            return std::nullopt;
        }
        certificates.emplace_back(data->begin(), data->end());
    }
    m_DerFormattedCertificates = std::move(certificates);
    return m_DerFormattedCertificates;
}

std::optional<std::vector<std::string>> VTAppleCertificateStore::certificates()
{
    // No lock is taken here, because derFormattedCertificates takes it itself and a second lock on
    // the same thread would hang. The conversion to PEM works on the returned copy and keeps its
    // order.
    const std::optional<std::vector<std::vector<std::uint8_t>>> der = derFormattedCertificates();
    if (!der) {
        return std::nullopt;
    }
    std::vector<std::string> pems;
    for (const std::vector<std::uint8_t>& certificate : *der) {
        pems.push_back(VTCertificateUtil::PEMFormatFromDERFormat(certificate));
    }
    return pems;
}

bool VTAppleCertificateStore::saveClientIdentity(const platform::security::IdentityRef& identity,
                                                 const std::optional<CertificateArray>& certificateChain,
                                                 std::shared_ptr<const NSError>* error)
{
    constexpr char kMethod[] = "-[VTAppleCertificateStore saveClientIdentity:withCertificateChain:andError:]";
    if (!identity || !m_pKeychain) {
        SetStatusError(error, platform::security::errSecParam);
        return false;
    }
    LogIdentityDetails(kMethod, identity);
    // The identity is stored with its issuer's name, the chain certificates below with their own
    // subject. The accessibility lets items be read once the device has been unlocked after a
    // restart, even while it is locked again.
    const Keychain::Attributes identityAttributes{CCertUtils::GetCertIssuerName(identity->GetCertificate()->Get()),
                                                  kIdentityReferenceKey,
                                                  platform::security::kSecAttrAccessibleAfterFirstUnlock};
    Keychain::PersistentRef identityReference;
    OSStatus status = PersistentRefCopyForSavedSecItem(*m_pKeychain, identity, identityAttributes, &identityReference);
    if (status != platform::security::errSecSuccess) {
        VT_LOG_ERROR << kMethod << " Failed to fetch persistent reference for identity " << Describe(identity);
        SetStatusError(error, status);
        return false;
    }
    // No chain and an empty chain are treated alike: no references are gathered, the key is
    // removed further down, and a later load falls back to the identity's own certificate.
    const CertificateArray chain = certificateChain.value_or(CertificateArray{});
    platform::foundation::NSUserDefaults::DataArray chainReferences;
    for (std::size_t position = 0; position < chain.size(); ++position) {
        const Keychain::Attributes attributes{Describe(chain[position]), kCertificateChainReferencesKey,
                                              platform::security::kSecAttrAccessibleAfterFirstUnlock};
        Keychain::PersistentRef reference;
        status = PersistentRefCopyForSavedSecItem(*m_pKeychain, chain[position], attributes, &reference);
        if (status != platform::security::errSecSuccess) {
            VT_LOG_ERROR << "Failed to fetch persistent reference for certificate " << Describe(chain[position])
                         << " chain position " << position << " "
                         << platform::security::CopyErrorMessageString(status);
            // Only a failure on the first certificate fails the call. Further on, the chain is cut
            // at that point: if position 2 of three fails, the references for positions 0 and 1
            // are kept and saving goes on.
            if (position == 0) {
                SetStatusError(error, status);
                return false;
            }
            break;
        }
        chainReferences.push_back(std::move(reference));
    }
    // The chain's references first: a failure then puts them back and leaves the
    // defaults as they were.
    const std::optional<platform::foundation::NSUserDefaults::DataArray> previousChain =
        m_pUserDefaults->arrayForKey(kCertificateChainReferencesKey);
    // An empty chain is kept as an absent key, which also clears the references of an identity
    // saved earlier. Otherwise the new identity would be loaded with the old chain.
    const bool chainWritten = chainReferences.empty()
                                  ? m_pUserDefaults->removeObjectForKey(kCertificateChainReferencesKey)
                                  : m_pUserDefaults->setObject(chainReferences, kCertificateChainReferencesKey);
    if (!chainWritten || !m_pUserDefaults->setObject(identityReference, kIdentityReferenceKey)) {
        // errno is read before the restoring writes below, which could replace it.
        const std::shared_ptr<const NSError> failure = SystemError(errno);
        // Restoring is needed only when the chain was written and the identity reference then
        // failed. An earlier chain is put back, and where there was none the key is removed again,
        // so the old identity reference keeps its matching chain.
        if (chainWritten) {
            if (previousChain) {
                m_pUserDefaults->setObject(*previousChain, kCertificateChainReferencesKey);
            } else {
                m_pUserDefaults->removeObjectForKey(kCertificateChainReferencesKey);
            }
        }
        VT_LOG_ERROR << kMethod << " Failed to keep the references of the client identity: " << failure;
        SetError(error, 3, failure);
        return false;
    }
    return true;
}

bool VTAppleCertificateStore::loadClientIdentity(platform::security::IdentityRef* identity,
                                                 std::optional<CertificateArray>* certificateChain,
                                                 std::shared_ptr<const NSError>* error)
{
    constexpr char kMethod[] = "-[VTAppleCertificateStore loadClientIdentity:withCertificateChain:andError:]";
    const std::optional<Keychain::PersistentRef> identityReference =
        m_pUserDefaults ? m_pUserDefaults->dataForKey(kIdentityReferenceKey) : std::nullopt;
    // Nothing saved, or no data directory, returns false without touching error. A caller that set
    // error to null beforehand can thus tell "no identity" from a failed load.
    if (!identityReference) {
        VT_LOG_DEBUG << kMethod << " Failed to load identity ref";
        return false;
    }
    Keychain::Match match;
    OSStatus status = m_pKeychain->CopyItem(*identityReference, &match);
    // found points into match, so match has to stay alive and unchanged until the identity is
    // copied out at the end.
    const platform::security::IdentityRef* found = std::get_if<platform::security::IdentityRef>(&match.item);
    // A reference that leads to something other than an identity is treated as if the item were
    // missing. From here on, a success status also means that found is not null.
    if (status == platform::security::errSecSuccess && found == nullptr) {
        status = platform::security::errSecItemNotFound;
    }
    const platform::foundation::NSUserDefaults::DataArray chainReferences =
        m_pUserDefaults->arrayForKey(kCertificateChainReferencesKey).value_or(
            platform::foundation::NSUserDefaults::DataArray{});
    CertificateArray chain;
    // Without references the chain is the identity's own certificate.
    if (status == platform::security::errSecSuccess && chainReferences.empty()) {
        chain.push_back((*found)->GetCertificate());
    }
    for (const Keychain::PersistentRef& reference : chainReferences) {
        // A failed identity lookup makes the chain pointless, so the loop ends before its first
        // keychain access and the status is reported below.
        if (status != platform::security::errSecSuccess) {
            break;
        }
        Keychain::Match certificate;
        const OSStatus chainStatus = m_pKeychain->CopyItem(reference, &certificate);
        const platform::security::CertificateRef* stored =
            std::get_if<platform::security::CertificateRef>(&certificate.item);
        if (chainStatus != platform::security::errSecSuccess || stored == nullptr) {
            // A chain cut short keeps what was found; none found is a failure.
            if (chain.empty()) {
                status = chainStatus != platform::security::errSecSuccess ? chainStatus
                                                                          : platform::security::errSecItemNotFound;
            }
            // Later references are not tried, so the chain has no gaps: with three references and
            // the second one missing, only the first certificate is returned and the load
            // succeeds.
            break;
        }
        chain.push_back(*stored);
    }
    // Failures leave before the output parameters are written, so the caller's identity and chain
    // keep their earlier values. On success both are written without a null check, so unlike error
    // they must point to something.
    if (status != platform::security::errSecSuccess) {
        SetStatusError(error, status);
        VT_LOG_ERROR << kMethod << " Failed to load client identity: " << platform::security::CopyErrorMessageString(status);
        return false;
    }
    *identity = *found;
    *certificateChain = std::move(chain);
    LogIdentityDetails(kMethod, *found);
    return true;
}

bool VTAppleCertificateStore::deleteClientIdentityWithError(std::shared_ptr<const NSError>* error)
{
    constexpr char kMethod[] = "-[VTAppleCertificateStore deleteClientIdentityWithError:]";
    // Without a data directory nothing could have been saved, so there is nothing to delete and
    // the call succeeds.
    if (!m_pUserDefaults) {
        return true;
    }
    const std::optional<Keychain::PersistentRef> identityReference = m_pUserDefaults->dataForKey(kIdentityReferenceKey);
    if (identityReference) {
        // The identity is deleted before its reference is forgotten. If the keychain refuses, the
        // method returns with both keys still in the defaults, so a later call can find the item
        // and try again.
        const OSStatus status = m_pKeychain->DeleteItem(*identityReference);
        // An identity already gone from the keychain needs no deleting.
        if (status != platform::security::errSecSuccess && status != platform::security::errSecItemNotFound) {
            VT_LOG_ERROR << "Failed to delete client identity from a keychain. "
                         << platform::security::CopyErrorMessageString(status);
            SetStatusError(error, status);
            return false;
        }
        for (const Keychain::PersistentRef& reference :
             m_pUserDefaults->arrayForKey(kCertificateChainReferencesKey).value_or(
                 platform::foundation::NSUserDefaults::DataArray{})) {
            const OSStatus chainStatus = m_pKeychain->DeleteItem(reference);
            // Chain certificates are secondary: a failed deletion is logged, the loop carries on
            // with the next one, and the method still returns true.
            if (chainStatus != platform::security::errSecSuccess) {
                VT_LOG_ERROR << kMethod << " Failed to remove Persistant reference: "
                             << platform::security::CopyErrorMessageString(chainStatus);
            }
        }
    }
    // This runs even when no identity reference was found, so a chain list left on its own is
    // cleared as well. After it, loadClientIdentity reports that nothing is saved.
    m_pUserDefaults->removeObjectForKey(kIdentityReferenceKey);
    m_pUserDefaults->removeObjectForKey(kCertificateChainReferencesKey);
    return true;
}
