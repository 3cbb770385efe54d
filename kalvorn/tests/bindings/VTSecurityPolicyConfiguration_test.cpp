/*
 * Pins the host's security policy against the native CSecurityPolicyConfiguration record and
 * against its archived form. Nine properties are read into one comparable struct, so a round trip
 * is judged by a single equality, and the Impl converters are also tested value by value.
 * Converting to a record normalises values without touching the host's object, while archiving
 * keeps them as the host set them. Decoding starts from zeros and nil, not from the defaults of
 * init. The store password travels to and from the record, but stays out of the archive and the
 * description.
 */
#include "bindings/objc/VTSecurityPolicyConfigurationImpl.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "provider/certificate/SecurityPolicyConfiguration.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using platform::foundation::NSCoder;

// Copies the characters without a terminating zero, so the decoder sees exactly the text given.
std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// The nine properties in the order of their table.
struct Properties {
    // Read and the expected values fill this struct by position. Swapping two members of the same
    // type would still compile and quietly mix up their values.
    bool continueOnTLSServerIdentityFailure;
    std::uint64_t revocationCheckPolicy;
    bool privateTrustStoreEnabled;
    bool usePrivateKeychainForIdentityCertificate;
    std::optional<std::int64_t> certificateRenewalValue;
    std::uint64_t minimumPermittedTLSProtocolVersion;
    std::uint64_t trustStoreMode;
    // A missing list and an empty one compare unequal, so the tests can tell nil from an empty
    // list.
    std::optional<std::vector<std::string>> blackListedCipherSuites;
    std::int64_t minimumRSAKeyLength;

    // Compares every member, so a member added later takes part without a change here.
    bool operator==(const Properties&) const = default;
};

// A member added at the end of the struct needs a line here as well. If left out it would be
// value-initialised on both sides, and comparing two results of Read would not notice the
// property.
Properties Read(const VTSecurityPolicyConfiguration& c)
{
    return {c.continueOnTLSServerIdentityFailure(),
            c.revocationCheckPolicy(),
            c.privateTrustStoreEnabled(),
            c.usePrivateKeychainForIdentityCertificate(),
            c.certificateRenewalValue(),
            c.minimumPermittedTLSProtocolVersion(),
            c.trustStoreMode(),
            c.blackListedCipherSuites(),
            c.minimumRSAKeyLength()};
}

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages.
// For the suites it prints their number only, so two different lists of equal length look the same
// in a message although they compare unequal.
void PrintTo(const Properties& p, std::ostream* os)
{
    *os << p.continueOnTLSServerIdentityFailure << "," << p.revocationCheckPolicy << "," << p.privateTrustStoreEnabled
        << "," << p.usePrivateKeychainForIdentityCertificate << ","
        << (p.certificateRenewalValue ? std::to_string(*p.certificateRenewalValue) : "nil") << ","
        << p.minimumPermittedTLSProtocolVersion << "," << p.trustStoreMode << ","
        << (p.blackListedCipherSuites ? std::to_string(p.blackListedCipherSuites->size()) + " suites" : "nil") << ","
        << p.minimumRSAKeyLength;
}

TEST(VTSecurityPolicyConfiguration, InitGivesTheNativeDefaults)
{
    const auto configuration = VTSecurityPolicyConfiguration::init();
    // The server's identity is checked unless the host turns it off.
    EXPECT_EQ(Read(*configuration), (Properties{false, 1, false, false, 90, 0, 1, std::nullopt, -1}));
    // The defaults exist on both sides, and this ties them together: changing one side alone makes
    // the records differ.
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(*configuration),
              CSecurityPolicyConfiguration());
}

TEST(VTSecurityPolicyConfiguration, RenewalValuesOutsideZeroToHundredBecomeNinety)
{
    // The value is cut to 32 bits before the range applies, so (1 << 32) + 7 arrives as 7 and is
    // accepted. 101 and -5 become 90. A missing value becomes 0, not 90, so clearing the property
    // is not the same as leaving it at its default.
    const std::pair<std::optional<std::int64_t>, std::int32_t> cases[] = {
        {100, 100}, {0, 0}, {101, 90}, {-5, 90}, {std::nullopt, 0}, {(1ll << 32) + 7, 7}};
    for (const auto& [value, native] : cases) {
        // -999 is just a label for the missing value in failure messages; it occurs in no other
        // row.
        SCOPED_TRACE(value.value_or(-999));
        const auto configuration = VTSecurityPolicyConfiguration::init();
        configuration->setCertificateRenewalValue(value);
        EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(*configuration)
                      .m_nCertificateRenewalValue,
                  native);
        // The correction is made in the record alone: after setting 101 the host still reads 101.
        EXPECT_EQ(configuration->certificateRenewalValue(), value);
    }
}

TEST(VTSecurityPolicyConfiguration, ValueMapsBothWays)
{
    // Host TLS versions and the native ones; unknown host values fall back to TLS 1.0.
    const std::pair<std::uint64_t, std::int32_t> tls[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 1}};
    const auto configuration = VTSecurityPolicyConfiguration::init();
    // The native versions are single bits: host value n becomes 1 << n for 0 to 3, so 3 gives 8.
    // Host value 4 is unknown and gives 1, the same as host 0.
    for (const auto& [host, native] : tls) {
        SCOPED_TRACE(host);
        configuration->setMinimumPermittedTLSProtocolVersion(host);
        EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::vtkMinimumPermittedTLSProtocolVersion(*configuration), native);
    }
    // Only single bits are recognised on the way back. Combined masks such as 3 and 15 read as
    // host 0, just like native 1.
    const std::pair<std::int32_t, std::uint64_t> tlsFromNative[] = {{1, 0}, {15, 0}, {2, 1}, {4, 2}, {8, 3}, {3, 0}};
    for (const auto& [native, host] : tlsFromNative) {
        SCOPED_TRACE(native);
        EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::VTTLSProtocolVersionFromNative(native), host);
    }
    // A record of TLS 15 reads back as 0 and converts back to 1, not 15.
    CSecurityPolicyConfiguration all;
    all.m_eMinPermittedTLSProtocolVersion = eTLS_VERSION_ALL;
    const auto fromAll = VTSecurityPolicyConfiguration::Impl::initWithNativeSecurityPolicyConfiguration(&all);
    EXPECT_EQ(fromAll->minimumPermittedTLSProtocolVersion(), 0u);
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(*fromAll)
                  .m_eMinPermittedTLSProtocolVersion,
              eTLS_VERSION_1_0);

    // The policies 0 to 2 keep their number in both directions. Unknown ones, such as 3 or -1,
    // become 1, which is also the value after init.
    for (const std::int32_t policy : {0, 1, 2}) {
        EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::securityPolicyTypeforNativeSecurityPolicy(policy),
                  static_cast<std::uint64_t>(policy));
        EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyTypeforSecurityPolicy(policy), policy);
    }
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::securityPolicyTypeforNativeSecurityPolicy(3), 1u);
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::securityPolicyTypeforNativeSecurityPolicy(-1), 1u);
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyTypeforSecurityPolicy(3), 1);

    // Of the values tried, 0 stays 0 and the others become 1: host 2 on the way out, native 5 on
    // the way in.
    configuration->setTrustStoreMode(0);
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::vtkTrustStoreMode(*configuration), 0);
    configuration->setTrustStoreMode(2);
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::vtkTrustStoreMode(*configuration), 1);
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::VTTrustStoreModeFromNative(0), 0u);
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::VTTrustStoreModeFromNative(5), 1u);
}

TEST(VTSecurityPolicyConfiguration, RecordCarriesTheSetPropertiesAndTheDefaultsOfTheOthers)
{
    const auto configuration = VTSecurityPolicyConfiguration::init();
    configuration->setContinueOnTLSServerIdentityFailure(true);
    // 7 is no known policy, so the record must show the fallback eSECURITY_BEST_EFFORT and not the
    // raw number.
    configuration->setRevocationCheckPolicy(7);
    configuration->setPrivateTrustStoreEnabled(true);
    configuration->setUsePrivateKeychainForIdentityCertificate(true);
    configuration->setTrustStoreMode(0);
    // The record holds a set, so the repeated name collapses: three names go in and two come out,
    // in sorted order.
    configuration->setBlackListedCipherSuites(
        std::vector<std::string>{"TLS_RSA_WITH_RC4_128_SHA", "TLS_RSA_WITH_RC4_128_SHA", "TLS_RSA_WITH_NULL_SHA"});
    configuration->setMinimumRSAKeyLength(3072);
    const CSecurityPolicyConfiguration record =
        VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(*configuration);
    EXPECT_TRUE(record.m_bContinueOnTLSServerIdentityFailure);
    EXPECT_EQ(record.m_eRevocationCheckPolicy, eSECURITY_BEST_EFFORT);
    EXPECT_TRUE(record.m_bPrivateTrustStoreEnabled);
    EXPECT_TRUE(record.m_bUsePrivateKeychainForIdentityCertificate);
    EXPECT_EQ(record.m_eTrustStoreMode, eMODE_PRIVATE_ONLY);
    EXPECT_EQ(record.m_BlacklistedCipherSuites,
              (std::set<std::string>{"TLS_RSA_WITH_NULL_SHA", "TLS_RSA_WITH_RC4_128_SHA"}));
    EXPECT_EQ(record.m_nMinimumRSAKeyLength, 3072);
    // From here on the values are ones this test never set. The two flags and the store location
    // have no counterpart among the nine properties, so the record's own defaults must survive the
    // conversion.
    EXPECT_EQ(record.m_sCertificateStorePassword, CSecurityPolicyConfiguration::kDefaultCertificateStorePassword);
    EXPECT_FALSE(record.m_bFIPSModeEnabled);
    EXPECT_FALSE(record.m_bKeyUsageRequired);
    EXPECT_EQ(record.m_sCertificateStoreLocation, "");
}

TEST(VTSecurityPolicyConfiguration, StorePasswordIsASettingNeverArchivedOrDescribed)
{
    const auto configuration = VTSecurityPolicyConfiguration::init();
    EXPECT_EQ(configuration->certificateStorePassword(),
              CSecurityPolicyConfiguration::kDefaultCertificateStorePassword);
    configuration->setCertificateStorePassword("store-secret");
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(*configuration)
                  .m_sCertificateStorePassword,
              "store-secret");
    CSecurityPolicyConfiguration record;
    // A second, different password proves that the value read back comes from this record and not
    // from the configuration above.
    record.m_sCertificateStorePassword = "other-secret";
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::initWithNativeSecurityPolicyConfiguration(&record)
                  ->certificateStorePassword(),
              "other-secret");

    NSCoder coder;
    configuration->encodeWithCoder(coder);
    const std::vector<std::uint8_t> archive = coder.encodedData();
    // Treats the archive as plain text, so a password written into it as it stands would be found
    // by the search.
    const std::string text(archive.begin(), archive.end());
    EXPECT_EQ(text.find("store-secret"), std::string::npos);
    NSCoder reader = NSCoder::initForReadingFromData(archive);
    // A restored configuration is back at the default password, so a host that uses its own has to
    // set it again after decoding.
    EXPECT_EQ(VTSecurityPolicyConfiguration::initWithCoder(reader)->certificateStorePassword(),
              CSecurityPolicyConfiguration::kDefaultCertificateStorePassword);
    EXPECT_EQ(configuration->description().find("store-secret"), std::string::npos);
}

TEST(VTSecurityPolicyConfiguration, ArchiveRoundTripAndEmptyArchive)
{
    const auto configuration = VTSecurityPolicyConfiguration::init();
    configuration->setContinueOnTLSServerIdentityFailure(true);
    configuration->setRevocationCheckPolicy(2);
    configuration->setPrivateTrustStoreEnabled(true);
    // -5 is outside the range a record accepts, yet it is archived unchanged; the replacement by
    // 90 belongs to the record conversion.
    configuration->setCertificateRenewalValue(-5);
    configuration->setMinimumPermittedTLSProtocolVersion(3);
    configuration->setTrustStoreMode(0);
    // Order and repetition survive the archive, whereas the record's set would lose both.
    configuration->setBlackListedCipherSuites(std::vector<std::string>{"B", "A", "B"});
    configuration->setMinimumRSAKeyLength(-1);
    NSCoder writer;
    configuration->encodeWithCoder(writer);
    NSCoder reader = NSCoder::initForReadingFromData(writer.encodedData());
    const auto restored = VTSecurityPolicyConfiguration::initWithCoder(reader);
    EXPECT_EQ(Read(*restored), Read(*configuration));
    // Equal values alone do not suffice: the coder must not have noted a decoding error either.
    EXPECT_EQ(reader.error(), nullptr);

    // Missing keys give NO, 0 and nil, not the defaults of init.
    NSCoder empty = NSCoder::initForReadingFromData(Bytes("{}"));
    // The renewal value shows the difference: init gives 90, an empty archive gives nil, and nil
    // turns into 0 in a record. The key length is likewise 0 here and -1 after init.
    EXPECT_EQ(Read(*VTSecurityPolicyConfiguration::initWithCoder(empty)),
              (Properties{false, 0, false, false, std::nullopt, 0, 0, std::nullopt, 0}));
}

TEST(VTSecurityPolicyConfiguration, DamagedArchiveDecodesToNothingWithALogLine)
{
    // The first text does not parse at all. The second parses, but its six keys hold values of the
    // wrong type, such as a string for a flag or 1.5 for an integer. One bad element discards the
    // whole suite list: ["A", 3] gives nil, not a list with A.
    const std::string archives[] = {
        "not json",
        R"({"continueOnTLSServerIdentityFailure":"yes","revocationCheckPolicy":"x","certificateRenewalValue":[1],)"
        R"("trustStoreMode":1.5,"blackListedCipherSuites":["A",3],"minimumRSAKeyLength":"2048"})",
    };
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        // A new sink for each archive, in place before decoding starts, so the count at the end of
        // the loop covers this archive alone.
        const test::CCapturingLogSink log(0);
        NSCoder reader = NSCoder::initForReadingFromData(Bytes(archive));
        const auto restored = VTSecurityPolicyConfiguration::initWithCoder(reader);
        // Damage still yields an object, with the same values as an empty archive, so a caller
        // cannot recognise the damage from the properties.
        EXPECT_EQ(Read(*restored), (Properties{false, 0, false, false, std::nullopt, 0, 0, std::nullopt, 0}));
        // One line per archive, however many of its keys are bad: the second archive has six.
        EXPECT_EQ(log.Matching("VTSecurityPolicyConfiguration::initWithCoder() A damaged archive").size(), 1u);
    }
}

}  // namespace
}  // namespace vantorkit
