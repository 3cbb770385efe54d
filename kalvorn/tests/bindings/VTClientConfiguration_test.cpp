/*
 * Checks the conversion between the host's configuration object and the native client record, in
 * both directions. A configuration is made from arguments, from the main bundle's information
 * dictionary or from a record, then turned into a record whose fields are compared. The user agent
 * text is put together from the other texts unless the host sets its own. The bundle is shared by
 * the whole process, so a test that depends on its keys installs them through a scoped object,
 * which must live while configurations are made.
 */
#include "bindings/objc/VTClientConfigurationImpl.h"
#include "bindings/objc/VTSecurityPolicyConfigurationImpl.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "api/ClientConfiguration.h"
#include "base/security/SecurityPolicy.h"
#include "platform/foundation/NSBundle.h"
#include "platform/pellumar/MediaEngine.h"
#include "platform/system/DeviceInfo.h"
#include "provider/certificate/SecurityPolicyFactory.h"

namespace vantorkit {
namespace {

using platform::foundation::NSBundle;

// The main bundle with the given information dictionary for the test's life.
class ScopedBundleInfo {
public:
    // The old dictionary is copied in the initialiser list, before the body replaces it; read any
    // later, it would already be the new one.
    explicit ScopedBundleInfo(std::map<std::string, std::string> info)
        : m_Previous(NSBundle::mainBundle()->infoDictionary())
    {
        NSBundle::mainBundle()->setInfoDictionary(std::move(info));
    }
    // Puts the old dictionary back however the test ends, also when an ASSERT returns early, so
    // that no later test sees these keys.
    ~ScopedBundleInfo() { NSBundle::mainBundle()->setInfoDictionary(m_Previous); }

private:
    std::map<std::string, std::string> m_Previous;
};

// Reads the count without changing it: Release gives what is left after the AddRef is taken back.
// With one holder the count goes 1, 2, 1 and the result is 1.
std::uint32_t References(media::IMediaEngine* engine)
{
    engine->AddRef();
    return engine->Release();
}

TEST(VTClientConfiguration, TextsLeftEmptyComeFromTheBundleAndMakeTheUserAgent)
{
    // All three keys are present, so each text an argument leaves empty has a value to fall back
    // on.
    const ScopedBundleInfo bundle(
        {{"CFBundleName", "Name"}, {"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", "345"}});
    struct Case {
        std::string productName, productVersion, platform, buildNumber, userAgent;
    };
    // The fallback works text by text: in the last row only the version is given, so "3.1" stands
    // between the bundle's name and its build number.
    const Case cases[] = {
        {"", "", "", "", "Name/1.2 (345; Norvane VTK; iPhone)"},
        {"Phone", "2.0", "iPad", "7", "Phone/2.0 (7; Norvane VTK; iPad)"},
        {"", "3.1", "", "", "Name/3.1 (345; Norvane VTK; iPhone)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userAgent);
        // The texts after the directory are product name, product version, platform, OS version,
        // build number and vendor. They are all strings, so the compiler would not notice two of
        // them swapped.
        const auto configuration = VTClientConfiguration::initWithDataDirectory(
            "/data", c.productName, c.productVersion, c.platform, "", c.buildNumber, "");
        EXPECT_EQ(configuration->userAgentName(), c.userAgent);
        // The computed text must be in the record too, not just in the host object's getter.
        EXPECT_EQ(VTClientConfiguration::Impl::nativeClientConfiguration(*configuration, nullptr)->m_sUserAgentName,
                  c.userAgent);
    }

    const auto configuration = VTClientConfiguration::initWithDataDirectory("/data");
    EXPECT_EQ(configuration->dataDirectory(), "/data");
    EXPECT_EQ(configuration->productName(), "Name");
    EXPECT_EQ(configuration->productVersion(), "1.2");
    EXPECT_EQ(configuration->platform(), "iPhone");
    // The expected value is asked of the system, as it depends on the machine the test runs on.
    EXPECT_EQ(configuration->osVersion(), platform::system::GetOSVersionString());
    EXPECT_EQ(configuration->buildNumber(), "345");
    EXPECT_EQ(configuration->vendorName(), "");
    EXPECT_EQ(configuration->userAgentInstanceId(), "");
    EXPECT_FALSE(configuration->analyticsEnabled());
    EXPECT_EQ(configuration->proxyMode(), 0u);
    EXPECT_EQ(configuration->proxyCredentialProvider(), nullptr);
    EXPECT_TRUE(configuration->isProxyFallbackEnabled());
    EXPECT_TRUE(configuration->cellularCallDetectionEnabled());
    ASSERT_NE(configuration->mediaConfiguration(), nullptr);
    // ASSERT rather than EXPECT, because the next check dereferences the pointer.
    ASSERT_NE(configuration->securityPolicyConfiguration(), nullptr);
    EXPECT_EQ(VTSecurityPolicyConfiguration::Impl::nativeSecurityPolicyConfiguration(
                  *configuration->securityPolicyConfiguration()),
              CSecurityPolicyConfiguration());

    // The OS version and the vendor reach the record, not the user agent.
    const auto vendor = VTClientConfiguration::initWithDataDirectory("", "", "", "", "OS 9", "", "Acme");
    const auto record = VTClientConfiguration::Impl::nativeClientConfiguration(*vendor, nullptr);
    EXPECT_EQ(record->m_sOSVersion, "OS 9");
    EXPECT_EQ(record->m_sVendorName, "Acme");
    EXPECT_EQ(record->m_sDataDirectory, "");
    EXPECT_EQ(record->m_sUserAgentName, "Name/1.2 (345; Norvane VTK; iPhone)");
}

TEST(VTClientConfiguration, ABundleWithoutTheKeysGivesEmptyTexts)
{
    // The braces matter: with round ones this line would declare a function named bundle and
    // install no dictionary.
    const ScopedBundleInfo bundle{std::map<std::string, std::string>()};
    const auto configuration = VTClientConfiguration::initWithDataDirectory("/data");
    EXPECT_EQ(configuration->productName(), "");
    // The separators stay when the texts around them are empty. The platform does not come from
    // the dictionary, so "iPhone" is still there.
    EXPECT_EQ(configuration->userAgentName(), "/ (; Norvane VTK; iPhone)");
}

TEST(VTClientConfiguration, UserAgentNameSetReachesTheRecordAndNothingRestoresTheComputedText)
{
    // The dictionary has a name only; version "4" and build number "5" come from the arguments, so
    // the computed text at the end mixes both sources.
    const ScopedBundleInfo bundle(std::map<std::string, std::string>{{"CFBundleName", "Name"}});
    const auto configuration = VTClientConfiguration::initWithDataDirectory("/data", "", "4", "", "", "5", "");
    configuration->setUserAgentName(std::string("Custom/1"));
    configuration->setUserAgentInstanceId("instance");
    EXPECT_EQ(configuration->userAgentName(), "Custom/1");
    const auto record = VTClientConfiguration::Impl::nativeClientConfiguration(*configuration, nullptr);
    EXPECT_EQ(record->m_sUserAgentName, "Custom/1");
    EXPECT_EQ(record->m_sUserAgentInstanceId, "instance");
    // Setting no value drops the custom text, and the getter computes it from the parts again.
    configuration->setUserAgentName(std::nullopt);
    EXPECT_EQ(configuration->userAgentName(), "Name/4 (5; Norvane VTK; iPhone)");
}

TEST(VTClientConfiguration, MediaRecordWithAndWithoutEngine)
{
    // The test owns the one reference Create gives and returns it at the end, so a count of 1
    // means that nobody else holds the engine.
    media::IMediaEngine* engine = media::CNullMediaEngine::Create();
    struct Case {
        const char* name;
        bool withMedia;
        bool withEngine;
        bool recordHoldsEngine;
        std::int32_t limits[4];
    };
    // The engine reaches the record only together with a media configuration. An engine without
    // media gives limits of zero, while without an engine the limits are the record's defaults,
    // with or without media.
    const Case cases[] = {
        {"media, engine", true, true, true, {1280, 512, 0, 120}},
        {"media, no engine", true, false, false, {1280, 512, 0, 120}},
        {"no media, engine", false, true, false, {0, 0, 0, 0}},
        {"no media, no engine", false, false, false, {1280, 512, 0, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto configuration = VTClientConfiguration::initWithDataDirectory("/data");
        if (!c.withMedia) {
            configuration->setMediaConfiguration(nullptr);
        } else {
            // The media framework's objects are not read: the limits stay the defaults.
            configuration->mediaConfiguration()->videoConfiguration()->setAnyNetworkBandwidthLimitKbps(99);
        }
        {
            // The inner block ends the record's life before the last count: a record that held the
            // engine must have released it by then, bringing 2 back to 1.
            const auto record =
                VTClientConfiguration::Impl::nativeClientConfiguration(*configuration, c.withEngine ? engine : nullptr);
            const CMediaConfiguration& media = record->m_MediaConfiguration;
            EXPECT_EQ(media.GetMediaEngine(), c.recordHoldsEngine ? engine : nullptr);
            // Two references are the test's own and the record's.
            EXPECT_EQ(References(engine), c.recordHoldsEngine ? 2u : 1u);
            EXPECT_EQ(media.m_nAnyNetworkBandwidthLimit, c.limits[0]);
            EXPECT_EQ(media.m_nCellularBandwidthLimit, c.limits[1]);
            EXPECT_EQ(media.m_nMaxVideoResolution, c.limits[2]);
            EXPECT_EQ(media.m_nDTMFPayloadType, c.limits[3]);
        }
        EXPECT_EQ(References(engine), 1u);
    }
    engine->Release();
}

TEST(VTClientConfiguration, ProxyModesOutsideTheTableAreNoProxy)
{
    // The last host value has 1 in its low 32 bits. Cut to 32 bits before the lookup it would pass
    // for mode 1; looked up whole, it is outside the table and gives 0.
    const std::pair<std::uint64_t, std::int32_t> hostToNative[] = {{0, 0}, {1, 1}, {2, 2},
                                                                   {3, 0}, {7, 0}, {1ull << 32 | 1, 0}};
    for (const auto& [host, native] : hostToNative) {
        SCOPED_TRACE(host);
        EXPECT_EQ(VTClientConfiguration::Impl::nativeProxyModeWithProxyMode(host), native);
        const auto configuration = VTClientConfiguration::initWithDataDirectory("/data");
        configuration->setProxyMode(host);
        EXPECT_EQ(VTClientConfiguration::Impl::nativeClientConfiguration(*configuration, nullptr)->m_unProxyMode,
                  static_cast<std::uint32_t>(native));
    }
    // The way back also maps what it does not know to 0, negative values included.
    const std::pair<std::int32_t, std::uint64_t> nativeToHost[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    for (const auto& [native, host] : nativeToHost) {
        SCOPED_TRACE(native);
        EXPECT_EQ(VTClientConfiguration::Impl::proxyModeWithNativeProxyMode(native), host);
    }
}

TEST(VTClientConfiguration, FromARecordLeavesItsUserAgentAndProxyCredentialsBehind)
{
    auto record = std::make_shared<CClientConfiguration>("/dir", "P", "1", "Plat", "OS", "B", "V");
    // Differs from what the parts give, "P/1 (B; Norvane VTK; Plat)", so the checks can tell a
    // copied text from a computed one.
    record->m_sUserAgentName = "Record/9";
    record->m_sUserAgentInstanceId = "id";
    record->m_unProxyMode = 2;
    record->m_bAnalyticsEnabled = true;
    // The configuration made from a directory has this flag and the next one on, so finding them
    // off proves that they were read from the record.
    record->m_bProxyFallbackEnabled = false;
    record->m_bCellularCallDetectionEnabled = false;
    record->m_SecurityPolicyConfiguration.m_nMinimumRSAKeyLength = 2048;
    const auto configuration = VTClientConfiguration::Impl::initWithNativeClientConfiguration(record);
    EXPECT_EQ(configuration->userAgentName(), "P/1 (B; Norvane VTK; Plat)");
    EXPECT_EQ(configuration->proxyCredentialProvider(), nullptr);
    EXPECT_EQ(configuration->dataDirectory(), "/dir");
    EXPECT_EQ(configuration->osVersion(), "OS");
    EXPECT_EQ(configuration->vendorName(), "V");
    EXPECT_EQ(configuration->userAgentInstanceId(), "id");
    EXPECT_EQ(configuration->proxyMode(), 2u);
    EXPECT_TRUE(configuration->analyticsEnabled());
    EXPECT_FALSE(configuration->isProxyFallbackEnabled());
    EXPECT_FALSE(configuration->cellularCallDetectionEnabled());
    EXPECT_EQ(configuration->securityPolicyConfiguration()->minimumRSAKeyLength(), 2048);

    // The second half of the round trip: the new record gets the computed user agent, and the
    // other values must come back unchanged.
    const auto back = VTClientConfiguration::Impl::nativeClientConfiguration(*configuration, nullptr);
    EXPECT_EQ(back->m_sUserAgentName, "P/1 (B; Norvane VTK; Plat)");
    EXPECT_EQ(back->m_unProxyMode, 2u);
    EXPECT_TRUE(back->m_bAnalyticsEnabled);
    EXPECT_FALSE(back->m_bProxyFallbackEnabled);
    EXPECT_FALSE(back->m_bCellularCallDetectionEnabled);
    EXPECT_EQ(back->m_SecurityPolicyConfiguration.m_nMinimumRSAKeyLength, 2048);
    // What the host API never sets keeps the record's defaults.
    EXPECT_FALSE(back->m_bUserTransportOverride);
    EXPECT_TRUE(back->m_bAudioDeviceCallControlEnabled);
    EXPECT_EQ(back->m_sSpareText, "");
}

// A configuration made by plain init holds nothing; its record must still give a
// client whose security policy can be made (the native minimum TLS version has no 0).
TEST(VTClientConfiguration, PlainInitGivesZeroRecordsThatStillMakeAPolicy)
{
    // Unlike initWithDataDirectory, this fills in nothing: no bundle texts, no platform, no nested
    // configurations, and the two flags that are otherwise on are off.
    const auto configuration = VTClientConfiguration::init();
    EXPECT_EQ(configuration->productName(), "");
    EXPECT_EQ(configuration->mediaConfiguration(), nullptr);
    EXPECT_EQ(configuration->securityPolicyConfiguration(), nullptr);
    EXPECT_FALSE(configuration->isProxyFallbackEnabled());
    EXPECT_FALSE(configuration->cellularCallDetectionEnabled());

    const auto record = VTClientConfiguration::Impl::nativeClientConfiguration(*configuration, nullptr);
    EXPECT_EQ(record->m_sUserAgentName, "/ (; Norvane VTK; )");
    EXPECT_FALSE(record->m_bProxyFallbackEnabled);
    // With no security configuration to read, the fields come out as zeros or the enumerators
    // expected below. The TLS version and the store password are the ones that must still be
    // usable values.
    const CSecurityPolicyConfiguration& policy = record->m_SecurityPolicyConfiguration;
    EXPECT_EQ(policy.m_eRevocationCheckPolicy, eSECURITY_REQUIRED);
    EXPECT_FALSE(policy.m_bContinueOnTLSServerIdentityFailure);
    EXPECT_EQ(policy.m_nCertificateRenewalValue, 0);
    EXPECT_EQ(policy.m_eMinPermittedTLSProtocolVersion, eTLS_VERSION_1_0);
    EXPECT_EQ(policy.m_eTrustStoreMode, eMODE_PRIVATE_ONLY);
    EXPECT_EQ(policy.m_nMinimumRSAKeyLength, 0);
    EXPECT_TRUE(policy.m_BlacklistedCipherSuites.empty());
    EXPECT_EQ(policy.m_sCertificateStorePassword, CSecurityPolicyConfiguration::kDefaultCertificateStorePassword);
    // The factory must accept these values as they are, as the zero key length and the empty
    // cipher list also reach it.
    EXPECT_NE(SecurityPolicyFactory::CreateSecurityPolicy(policy), nullptr);
    std::ostringstream printed;
    // Printing checks the TLS version by its name, which shows that the stored value is one the
    // factory knows.
    SecurityPolicyFactory::PrintConfiguration(printed, policy);
    EXPECT_NE(printed.str().find("MinPermittedTLSProtocolVersion: eTLS_VERSION_1_0"), std::string::npos);
}

}  // namespace
}  // namespace vantorkit
