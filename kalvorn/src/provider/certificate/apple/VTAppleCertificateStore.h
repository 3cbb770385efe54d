// What the client keeps on the device to trust servers and to present itself:
// the private trust store (the CA certificates the host hands in, one DER file
// each under <data>/TrustStore, a directory excluded from backups) and the
// client identity with its chain (in the keychain under <data>/Keychain, its
// private key encrypted, found again through the persistent references kept in
// the user defaults, <data>/UserDefaults.json). Directories are 0700, files
// 0600, and every file is replaced atomically. Any thread.
//
// Failures are errors of the store's domain, whose code is a store result code and
// whose description is the code's text, ". " and the reason of the failure
// underneath (kept under NSUnderlyingErrorKey), or keychain statuses in
// NSOSStatusErrorDomain.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/security/ClientIdentity.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/security/Certificate.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecurityStatus.h"

class VTAppleCertificateStore : public platform::foundation::NSObject {
public:
    using NSError = platform::foundation::NSError;

    static const char kErrorDomain[];
    // The user-defaults keys of the identity's reference and of its chain's references.
    static const char kIdentityReferenceKey[];
    static const char kCertificateChainReferencesKey[];

    // The identity's private key is encrypted under the certificate store password of
    // the security policy configuration: its default here, the configured one given
    // as keyPassphrase (an empty one stands for the default).
    static std::shared_ptr<VTAppleCertificateStore> initWithDataDirectory(const std::string& dataDirectory);
    static std::shared_ptr<VTAppleCertificateStore> initWithDataDirectory(const std::string& dataDirectory,
                                                                          const std::string& keyPassphrase);

    const std::string& dataDirectoryURL() const { return m_sDataDirectory; }
    std::string certificateStoreDirectoryURL() const;
    bool certificateStoreDirectoryURLExists() const;
    // True when the directory exists or was made.
    bool createCertificateStoreDirectoryAndReturnError(std::shared_ptr<const NSError>* error);
    // Replaces the trust store with the PEM certificates; on failure the store is left empty.
    bool addCertificates(const std::vector<std::string>& certificates, std::shared_ptr<const NSError>* error);
    // The paths of the store's ".der" files, hidden files left out.
    std::vector<std::string> retrieveCertificatesFileNames() const;
    // Nothing when the store has not been made or a file cannot be read.
    std::optional<std::vector<std::vector<std::uint8_t>>> derFormattedCertificates();
    std::optional<std::vector<std::string>> certificates();
    // True when the store directory is gone afterwards.
    bool deleteCertificates();

    bool saveClientIdentity(const platform::security::IdentityRef& identity,
                            const std::optional<vantorkit::CertificateArray>& withCertificateChain,
                            std::shared_ptr<const NSError>* andError);
    // False without an error when none was saved.
    bool loadClientIdentity(platform::security::IdentityRef* identity,
                            std::optional<vantorkit::CertificateArray>* withCertificateChain,
                            std::shared_ptr<const NSError>* andError);
    bool deleteClientIdentityWithError(std::shared_ptr<const NSError>* error);

    // Null without a data directory: nothing is kept then.
    const std::shared_ptr<platform::security::Keychain>& GetKeychain() const { return m_pKeychain; }
    const std::shared_ptr<platform::foundation::NSUserDefaults>& GetUserDefaults() const { return m_pUserDefaults; }

private:
    VTAppleCertificateStore(const std::string& dataDirectory, const std::string& keyPassphrase);

    bool CreateDirectoryLocked(std::shared_ptr<const NSError>* error);
    bool DeleteCertificatesLocked();

    const std::string m_sDataDirectory;
    const std::shared_ptr<platform::security::Keychain> m_pKeychain;
    const std::shared_ptr<platform::foundation::NSUserDefaults> m_pUserDefaults;
    std::mutex m_Mutex;
    std::optional<std::vector<std::vector<std::uint8_t>>> m_DerFormattedCertificates;
};
