// Turns the crypto library's FIPS default property ("fips=yes") on for a
// scope, as FIPS mode would. This machine has no FIPS provider, so every
// fetch that honours the default fails while it is on.
#pragma once

#include <openssl/evp.h>

namespace vantorkit::test {

class CScopedFIPSDefault {
public:
    CScopedFIPSDefault() : m_bWasEnabled(EVP_default_properties_is_fips_enabled(nullptr) != 0)
    {
        EVP_default_properties_enable_fips(nullptr, 1);
    }
    ~CScopedFIPSDefault() { EVP_default_properties_enable_fips(nullptr, m_bWasEnabled ? 1 : 0); }
    CScopedFIPSDefault(const CScopedFIPSDefault&) = delete;
    CScopedFIPSDefault& operator=(const CScopedFIPSDefault&) = delete;

private:
    bool m_bWasEnabled;
};

}  // namespace vantorkit::test
