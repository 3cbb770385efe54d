// fuzz-lib: kalvorn_static
// An archived security policy as a host stores it: any bytes read back decode
// without aborting, convert to a native record, and archive again to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/Log.h"
#include "bindings/objc/VTSecurityPolicyConfigurationImpl.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"

using platform::foundation::NSCoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Damaged archives are logged; the lines are not what is tested here.
    vantorkit::SetLogLevel(-1);
    NSCoder reader = NSCoder::initForReadingFromData(std::vector<std::uint8_t>(data, data + size));
    const auto configuration = VTSecurityPolicyConfiguration::initWithCoder(reader);
    const vantorkit::CSecurityPolicyConfiguration record =
        VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(*configuration);
    if (record.m_nCertificateRenewalValue < 0 || record.m_nCertificateRenewalValue > 100) {
        std::abort();
    }

    NSCoder writer;
    configuration->encodeWithCoder(writer);
    NSCoder again = NSCoder::initForReadingFromData(writer.encodedData());
    const auto restored = VTSecurityPolicyConfiguration::initWithCoder(again);
    if (again.error() != nullptr ||
        VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(*restored) != record ||
        restored->certificateRenewalValue() != configuration->certificateRenewalValue() ||
        restored->blackListedCipherSuites() != configuration->blackListedCipherSuites() ||
        restored->revocationCheckPolicy() != configuration->revocationCheckPolicy()) {
        std::abort();
    }
    return 0;
}
