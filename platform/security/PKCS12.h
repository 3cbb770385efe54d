// Import of a PKCS#12 package into identities, as the platform's import does:
// one item per private key with its certificate, the certificate first in the
// item's chain and the package's other certificates after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/Certificate.h"
#include "platform/security/SecurityStatus.h"

namespace platform::security {

struct PKCS12ImportItem {
    IdentityRef identity;
    std::vector<CertificateRef> certificateChain;
};

// errSecDecode for data that is no package, errSecAuthFailed when the passphrase
// does not open it; no passphrase tries the empty one.
OSStatus PKCS12Import(const std::uint8_t* data, std::size_t length, const std::optional<std::string>& passphrase,
                      std::vector<PKCS12ImportItem>* items);

}  // namespace platform::security
