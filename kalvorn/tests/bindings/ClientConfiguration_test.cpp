/*
 * Checks the defaults of the client and user configuration objects, and how a media configuration
 * counts references to its media engine. The default tests build one const object each and read
 * its public fields, so a changed default fails here. The reference test follows the engine's
 * count through construction, copying, self-assignment and replacement.
 */
#include "api/ClientConfiguration.h"

#include <gtest/gtest.h>

#include "api/UserConfiguration.h"
#include "platform/pellumar/MediaEngine.h"

namespace vantorkit {
namespace {

// Release returns the count that is left, so a preceding AddRef makes the pair neutral and the
// result is the count before the call. The engine must still be alive on entry.
std::uint32_t References(media::IMediaEngine* engine)
{
    engine->AddRef();
    return engine->Release();
}

TEST(ClientConfiguration, DefaultsAndUserAgentName)
{
    const CClientConfiguration configuration("/data", "Phone", "2.1", "iPhone", "17", "345", "Vendor");
    // The name joins the first, second, sixth and fourth values built from above; "17" and
    // "Vendor" do not show up in it.
    EXPECT_EQ(configuration.m_sUserAgentName, "Phone/2.1 (345; Norvane VTK; iPhone)");
    EXPECT_EQ(configuration.m_sDataDirectory, "/data");
    EXPECT_TRUE(configuration.m_sUserAgentInstanceId.empty());
    EXPECT_TRUE(configuration.m_bCellularCallDetectionEnabled);
    EXPECT_TRUE(configuration.m_bProxyFallbackEnabled);
    EXPECT_TRUE(configuration.m_bAudioDeviceCallControlEnabled);
    EXPECT_EQ(configuration.m_unProxyMode, 0u);
    EXPECT_EQ(configuration.m_MediaConfiguration.GetMediaEngine(), nullptr);
    EXPECT_EQ(configuration.m_MediaConfiguration.m_nAnyNetworkBandwidthLimit, 1280);
    EXPECT_EQ(configuration.m_MediaConfiguration.m_nCellularBandwidthLimit, 512);
    EXPECT_EQ(configuration.m_MediaConfiguration.m_nMaxVideoResolution, 0);
    EXPECT_EQ(configuration.m_MediaConfiguration.m_nDTMFPayloadType, 120);
    EXPECT_EQ(configuration.m_SecurityPolicyConfiguration, CSecurityPolicyConfiguration());
    EXPECT_FALSE(configuration.m_SecurityPolicyConfiguration.m_bContinueOnTLSServerIdentityFailure);
}

TEST(MediaConfiguration, EveryCopyHoldsItsOwnEngineReference)
{
    // The test keeps this first reference for itself, so each count below is one more than the
    // number of configurations that hold the engine.
    media::IMediaEngine* engine = media::CNullMediaEngine::Create();
    {
        CMediaConfiguration first(engine);
        EXPECT_EQ(References(engine), 2u);
        CMediaConfiguration copy(first);
        EXPECT_EQ(References(engine), 3u);
        copy = first;
        // Assigning to itself must leave the count at 3: a release without a matching AddRef would
        // show as 2.
        copy = copy;
        EXPECT_EQ(References(engine), 3u);
        // Taking over an empty configuration gives back the engine held before, so the count drops
        // from 3 to 2.
        copy = CMediaConfiguration();
        EXPECT_EQ(References(engine), 2u);
        EXPECT_EQ(copy.GetMediaEngine(), nullptr);
    }
    EXPECT_EQ(References(engine), 1u);
    engine->Release();
}

TEST(UserConfiguration, Defaults)
{
    const CUserConfiguration user;
    EXPECT_FALSE(user.m_SIPUserConfiguration.m_bEnabled);
    EXPECT_EQ(user.m_SIPUserConfiguration.m_nTransportPreference, 1);
    EXPECT_EQ(user.m_SIPUserConfiguration.m_ConnectionPolicy.m_nSignalingEnvironment, 0);
    EXPECT_EQ(user.m_SIPUserConfiguration.m_ConnectionPolicy.m_usSetting6, 1800);
    EXPECT_EQ(user.m_SIPUserConfiguration.m_ConnectionPolicy.m_PortRange.GetMaximum(), 0);
    EXPECT_FALSE(user.m_HTTPUserConfiguration.m_bEnabled);
    EXPECT_EQ(user.m_HTTPUserConfiguration.m_MediaCryptoSuites, (CryptoSuites{1, 2, 0}));
    EXPECT_EQ(user.m_HTTPUserConfiguration.m_HTTPClientConfiguration.m_unResponseTimeout, 33u);
    EXPECT_EQ(user.m_VideoUserConfiguration.m_nValue, 1);
    EXPECT_TRUE(user.m_bBandwidthRegulationEnabled);
    EXPECT_TRUE(user.m_ConferenceConfiguration.m_bFlag3);
    EXPECT_FALSE(user.m_DialingRulesConfiguration.m_bEnabled);
}

}  // namespace
}  // namespace vantorkit
