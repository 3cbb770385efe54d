#include "provider/certificate/apple/VTAppleCertificateStore.h"

#include <json/json.h>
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
#include "platform/security/PrivateFiles.h"

namespace vantorkit {

namespace {

constexpr char kTrustStore[] = "/TrustStore";
constexpr char kKeychain[] = "/Keychain";
constexpr char kReferencesFile[] = "/ClientIdentity.json";
constexpr char kIdentityTag[] = "com.norvane.vantorkit.kIdentityPersitenceReferenceToKeychainKey";
constexpr char kChainTag[] = "com.norvane.vantorkit.kCertificateIdentityPersitenceReferenceToKeychainKey";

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

void SetError(VTCertificateStoreErrorRef* error, std::int64_t code, const std::string& reason)
{
    if (error != nullptr) {
        *error = std::make_shared<VTCertificateStoreError>(
            VTCertificateStoreError{VTAppleCertificateStore::kErrorDomain, code, StoreErrorText(code), reason});
    }
}

void SetStatusError(VTCertificateStoreErrorRef* error, platform::security::OSStatus status)
{
    if (error != nullptr) {
        *error = std::make_shared<VTCertificateStoreError>(
            VTCertificateStoreError{VTAppleCertificateStore::kOSStatusErrorDomain, status,
                                    platform::security::CopyErrorMessageString(status), ""});
    }
}

bool IsDirectory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ReferenceText(const platform::security::Keychain::PersistentRef& reference)
{
    return std::string(reference.begin(), reference.end());
}

platform::security::Keychain::PersistentRef ReferenceBytes(const std::string& text)
{
    return platform::security::Keychain::PersistentRef(text.begin(), text.end());
}

// The stored item's reference, the item added first when it is not stored yet
// (or stored with another accessibility).
platform::security::OSStatus PersistentRefCopyForSavedSecItem(platform::security::Keychain& keychain,
                                                              const platform::security::Keychain::Item& item,
                                                              const platform::security::Keychain::Attributes& attributes,
                                                              platform::security::Keychain::PersistentRef* reference)
{
    platform::security::Keychain::Match match;
    if (keychain.CopyMatchingValue(item, &match) == platform::security::errSecSuccess) {
        if (match.attributes.accessibility == attributes.accessibility) {
            *reference = match.persistentRef;
            return platform::security::errSecSuccess;
        }
        VT_LOG_DEBUG << "PersistentRefCopyForSavedSecItem Delete item from keychain before updating attributes";
        keychain.DeleteItem(match.persistentRef);
    }
    VT_LOG_DEBUG << "PersistentRefCopyForSavedSecItem Add item to keychain";
    return keychain.Add(item, attributes, reference);
}

}  // namespace

const char VTAppleCertificateStore::kErrorDomain[] = "com.norvane.vantor.certificatestore";
const char VTAppleCertificateStore::kOSStatusErrorDomain[] = "NSOSStatusErrorDomain";

std::string VTCertificateStoreError::localizedDescription() const
{
    if (domain == VTAppleCertificateStore::kErrorDomain) {
        return description + ". " + underlyingReason;
    }
    return description;
}

std::shared_ptr<VTAppleCertificateStore> VTAppleCertificateStore::initWithDataDirectory(
    const std::string& dataDirectory)
{
    return std::shared_ptr<VTAppleCertificateStore>(new VTAppleCertificateStore(dataDirectory));
}

VTAppleCertificateStore::VTAppleCertificateStore(const std::string& dataDirectory)
    : m_sDataDirectory(dataDirectory),
      m_pKeychain(dataDirectory.empty() ? nullptr : platform::security::Keychain::AtDirectory(dataDirectory + kKeychain))
{
}

std::string VTAppleCertificateStore::certificateStoreDirectoryURL() const { return m_sDataDirectory + kTrustStore; }

bool VTAppleCertificateStore::certificateStoreDirectoryURLExists() const
{
    return !m_sDataDirectory.empty() && IsDirectory(certificateStoreDirectoryURL());
}

bool VTAppleCertificateStore::ClearDirectoryLocked()
{
    m_DerFormattedCertificates.reset();
    if (!certificateStoreDirectoryURLExists()) {
        return true;
    }
    std::error_code error;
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
    return ClearDirectoryLocked();
}

bool VTAppleCertificateStore::addCertificates(const std::vector<std::string>& certificates,
                                              VTCertificateStoreErrorRef* error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    constexpr char kMethod[] = "-[VTAppleCertificateStore addCertificates:error:] ";
    ClearDirectoryLocked();
    const std::string directory = certificateStoreDirectoryURL();
    if (m_sDataDirectory.empty() || !platform::security::MakePrivateDirectory(directory)) {
        const std::string reason = std::strerror(errno);
        VT_LOG_ERROR << kMethod << "Unable to create directory: " << reason;
        SetError(error, 4, reason);
        return false;
    }
    for (const std::string& pem : certificates) {
        const std::optional<std::vector<std::uint8_t>> der =
            VTCertificateUtil::isCertificateFileValid(pem) ? VTCertificateUtil::DERFormatFromPEMFormat(pem)
                                                           : std::nullopt;
        if (!der || der->empty()) {
            VT_LOG_ERROR << kMethod << "Invalid certificate file detected";
            ClearDirectoryLocked();
            SetError(error, 2, "");
            return false;
        }
        const std::string file = directory + "/" + CreateUUIDString() + ".der";
        if (!platform::security::WriteFileAtomically(file, std::string(der->begin(), der->end()))) {
            const std::string reason = std::strerror(errno);
            VT_LOG_ERROR << kMethod << "Error saving certificates: " << reason;
            ClearDirectoryLocked();
            SetError(error, 0, reason);
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::vector<std::uint8_t>>> VTAppleCertificateStore::derFormattedCertificates()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_DerFormattedCertificates) {
        return m_DerFormattedCertificates;
    }
    const std::string directory = certificateStoreDirectoryURL();
    if (!certificateStoreDirectoryURLExists()) {
        return std::nullopt;
    }
    VT_LOG_DEBUG << "-[VTAppleCertificateStore derFormattedCertificates] reading from files.";
    std::vector<std::string> files;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.' && StringEndsWith(name, ".der")) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::uint8_t>> certificates;
    for (const std::string& file : files) {
        const std::optional<std::string> data = platform::security::ReadPrivateFile(file);
        if (!data) {
            VT_LOG_ERROR << "-[VTAppleCertificateStore derFormattedCertificates] Error reading the file: " << file;
            return std::nullopt;
        }
        certificates.emplace_back(data->begin(), data->end());
    }
    m_DerFormattedCertificates = std::move(certificates);
    return m_DerFormattedCertificates;
}

std::optional<std::vector<std::string>> VTAppleCertificateStore::certificates()
{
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

std::optional<VTAppleCertificateStore::References> VTAppleCertificateStore::ReadReferences() const
{
    if (!m_pKeychain) {
        return std::nullopt;
    }
    const std::optional<std::string> text = platform::security::ReadPrivateFile(m_sDataDirectory + kReferencesFile);
    if (!text) {
        return std::nullopt;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(*text);
    if (!Json::parseFromStream(builder, stream, &root, &errors) || !root.isObject() || !root[kIdentityTag].isString()) {
        return std::nullopt;
    }
    References references;
    references.identity = ReferenceBytes(root[kIdentityTag].asString());
    if (root[kChainTag].isArray()) {
        for (const Json::Value& value : root[kChainTag]) {
            if (value.isString()) {
                references.chain.push_back(ReferenceBytes(value.asString()));
            }
        }
    }
    return references;
}

bool VTAppleCertificateStore::WriteReferences(const References& references) const
{
    Json::Value root(Json::objectValue);
    root[kIdentityTag] = ReferenceText(references.identity);
    if (!references.chain.empty()) {
        Json::Value& chain = root[kChainTag] = Json::Value(Json::arrayValue);
        for (const platform::security::Keychain::PersistentRef& reference : references.chain) {
            chain.append(ReferenceText(reference));
        }
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return platform::security::MakePrivateDirectory(m_sDataDirectory) &&
           platform::security::WriteFileAtomically(m_sDataDirectory + kReferencesFile, Json::writeString(builder, root));
}

bool VTAppleCertificateStore::saveClientIdentity(const platform::security::IdentityRef& identity,
                                                 const std::optional<CertificateArray>& certificateChain,
                                                 VTCertificateStoreErrorRef* error)
{
    constexpr char kMethod[] = "-[VTAppleCertificateStore saveClientIdentity:withCertificateChain:andError:] ";
    if (!identity || !m_pKeychain) {
        SetStatusError(error, platform::security::errSecParam);
        return false;
    }
    VT_LOG_INFO << kMethod << "identity " << CCertUtils::GetCertSubjectName(identity->GetCertificate()->Get());
    const platform::security::Keychain::Attributes identityAttributes{
        CCertUtils::GetCertIssuerName(identity->GetCertificate()->Get()), kIdentityTag,
        platform::security::kSecAttrAccessibleAfterFirstUnlock};
    References references;
    platform::security::OSStatus status =
        PersistentRefCopyForSavedSecItem(*m_pKeychain, identity, identityAttributes, &references.identity);
    if (status != platform::security::errSecSuccess) {
        VT_LOG_ERROR << kMethod << "Failed to fetch persistent reference for identity";
        SetStatusError(error, status);
        return false;
    }
    const CertificateArray chain = certificateChain.value_or(CertificateArray{});
    for (std::size_t position = 0; position < chain.size(); ++position) {
        const platform::security::Keychain::Attributes attributes{
            CCertUtils::GetCertSubjectName(chain[position]->Get()), kChainTag,
            platform::security::kSecAttrAccessibleAfterFirstUnlock};
        platform::security::Keychain::PersistentRef reference;
        status = PersistentRefCopyForSavedSecItem(*m_pKeychain, chain[position], attributes, &reference);
        if (status != platform::security::errSecSuccess) {
            VT_LOG_ERROR << "Failed to fetch persistent reference for certificate chain position " << position;
            if (position == 0) {
                SetStatusError(error, status);
                return false;
            }
            break;
        }
        references.chain.push_back(std::move(reference));
    }
    if (!WriteReferences(references)) {
        VT_LOG_ERROR << kMethod << "Failed to keep the references of the client identity";
        SetError(error, 3, std::strerror(errno));
        return false;
    }
    return true;
}

bool VTAppleCertificateStore::loadClientIdentity(platform::security::IdentityRef* identity,
                                                 std::optional<CertificateArray>* certificateChain,
                                                 VTCertificateStoreErrorRef* error)
{
    constexpr char kMethod[] = "-[VTAppleCertificateStore loadClientIdentity:withCertificateChain:andError:] ";
    const std::optional<References> references = ReadReferences();
    if (!references) {
        VT_LOG_DEBUG << kMethod << "Failed to load identity ref";
        return false;
    }
    platform::security::Keychain::Match match;
    platform::security::OSStatus status = m_pKeychain->CopyItem(references->identity, &match);
    const platform::security::IdentityRef* found = std::get_if<platform::security::IdentityRef>(&match.item);
    if (status == platform::security::errSecSuccess && found == nullptr) {
        status = platform::security::errSecItemNotFound;
    }
    CertificateArray chain;
    if (status == platform::security::errSecSuccess && references->chain.empty()) {
        chain.push_back((*found)->GetCertificate());
    }
    for (const platform::security::Keychain::PersistentRef& reference : references->chain) {
        if (status != platform::security::errSecSuccess) {
            break;
        }
        platform::security::Keychain::Match certificate;
        const platform::security::OSStatus chainStatus = m_pKeychain->CopyItem(reference, &certificate);
        const platform::security::CertificateRef* stored =
            std::get_if<platform::security::CertificateRef>(&certificate.item);
        if (chainStatus != platform::security::errSecSuccess || stored == nullptr) {
            if (chain.empty()) {
                status = chainStatus != platform::security::errSecSuccess ? chainStatus
                                                                          : platform::security::errSecItemNotFound;
            }
            break;
        }
        chain.push_back(*stored);
    }
    if (status != platform::security::errSecSuccess) {
        SetStatusError(error, status);
        VT_LOG_ERROR << kMethod << "Failed to load client identity: " << platform::security::CopyErrorMessageString(status);
        return false;
    }
    *identity = *found;
    *certificateChain = std::move(chain);
    VT_LOG_INFO << kMethod << "identity " << CCertUtils::GetCertSubjectName((*found)->GetCertificate()->Get());
    return true;
}

bool VTAppleCertificateStore::deleteClientIdentityWithError(VTCertificateStoreErrorRef* error)
{
    const std::optional<References> references = ReadReferences();
    if (references) {
        const platform::security::OSStatus status = m_pKeychain->DeleteItem(references->identity);
        // An identity already gone from the keychain needs no deleting.
        if (status != platform::security::errSecSuccess && status != platform::security::errSecItemNotFound) {
            VT_LOG_ERROR << "Failed to delete client identity from a keychain. "
                         << platform::security::CopyErrorMessageString(status);
            SetStatusError(error, status);
            return false;
        }
        for (const platform::security::Keychain::PersistentRef& reference : references->chain) {
            const platform::security::OSStatus chainStatus = m_pKeychain->DeleteItem(reference);
            if (chainStatus != platform::security::errSecSuccess) {
                VT_LOG_ERROR << "-[VTAppleCertificateStore deleteClientIdentityWithError:] Failed to remove "
                                "Persistant reference: "
                             << platform::security::CopyErrorMessageString(chainStatus);
            }
        }
    }
    if (!m_sDataDirectory.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_sDataDirectory + kReferencesFile, ignored);
    }
    return true;
}

}  // namespace vantorkit
