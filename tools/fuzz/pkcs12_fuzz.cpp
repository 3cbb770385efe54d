// fuzz-lib: kalvorn_static
// A PKCS#12 package from outside, opened with the password "fuzz": an import
// either fails or gives identities whose key belongs to their certificate.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/PKCS12.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::security;
    std::vector<PKCS12ImportItem> items;
    for (const std::optional<std::string>& passphrase : {std::optional<std::string>("fuzz"), std::optional<std::string>()}) {
        if (PKCS12Import(data, size, passphrase, &items) != errSecSuccess) {
            continue;
        }
        for (const PKCS12ImportItem& item : items) {
            if (!item.identity || item.certificateChain.empty() ||
                X509_check_private_key(item.identity->GetCertificate()->Get(), item.identity->GetPrivateKey()) != 1) {
                std::abort();
            }
        }
    }
    return 0;
}
