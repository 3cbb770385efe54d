/*
 * Checks how VTUserConfiguration and CUserConfiguration are turned into each other. The first test
 * reads a fresh host object, then one built from a record; the second fills a host object,
 * converts it and reads the record's fields. The HTTP part, the video preference and the bandwidth
 * flag are expected to follow the host object, while the other record fields checked are compared
 * with defaults.
 */
#include "bindings/objc/VTUserConfigurationImpl.h"

#include <gtest/gtest.h>

#include "api/UserConfiguration.h"

namespace vantorkit {
namespace {

TEST(VTUserConfiguration, InitHasAnEnabledHTTPUserVideoPreferenceOneAndRegulation)
{
    const auto configuration = VTUserConfiguration::init();
    // ASSERT rather than EXPECT, since the next line goes through the pointer and a null would
    // crash the run instead of failing this test.
    ASSERT_NE(configuration->HTTPUserConfiguration(), nullptr);
    EXPECT_TRUE(configuration->HTTPUserConfiguration()->isEnabled());
    ASSERT_NE(configuration->videoUserConfiguration(), nullptr);
    EXPECT_EQ(configuration->videoUserConfiguration()->enabledPreference(), 1);
    EXPECT_TRUE(configuration->bandwidthRegulationEnabled());
    EXPECT_EQ(configuration->SIPUserConfiguration(), nullptr);
    EXPECT_EQ(configuration->dialingRulesConfiguration(), nullptr);
    EXPECT_EQ(configuration->exchangeConfiguration(), nullptr);
    EXPECT_EQ(configuration->localCallLogFilePath(), std::nullopt);
    EXPECT_FALSE(configuration->externalAppInterfaceEnabled());

    // A record whose HTTP user is disabled still gives an enabled one.
    CUserConfiguration record;
    record.m_HTTPUserConfiguration.m_bEnabled = false;
    // 2 and false differ from what init gives, 1 and true, so a conversion that ignored the record
    // would be noticed below.
    record.m_VideoUserConfiguration.m_nValue = 2;
    record.m_bBandwidthRegulationEnabled = false;
    const auto fromRecord = VTUserConfiguration::Impl::initWithNativeConfiguration(&record);
    EXPECT_TRUE(fromRecord->HTTPUserConfiguration()->isEnabled());
    EXPECT_EQ(fromRecord->videoUserConfiguration()->enabledPreference(), 2);
    EXPECT_FALSE(fromRecord->bandwidthRegulationEnabled());
}

TEST(VTUserConfiguration, RecordTakesTheThreeConvertedPartsAndDefaultsElsewhere)
{
    const auto configuration = VTUserConfiguration::init();
    configuration->setExternalAppInterfaceEnabled(true);
    configuration->setLocalCallLogFilePath(std::string("file:///tmp/calls.log"));
    configuration->setBandwidthRegulationEnabled(false);
    // 9 is expected to arrive in the record as 0, neither carried over nor replaced by the
    // record's default of 1.
    configuration->videoUserConfiguration()->setEnabledPreference(9);
    // Both records come from the same unchanged object, so a difference between them can only come
    // from the conversion itself.
    const CUserConfiguration first = VTUserConfiguration::Impl::nativeConfiguration(*configuration);
    const CUserConfiguration second = VTUserConfiguration::Impl::nativeConfiguration(*configuration);
    EXPECT_TRUE(first.m_HTTPUserConfiguration.m_bEnabled);
    EXPECT_EQ(first.m_VideoUserConfiguration.m_nValue, 0);
    EXPECT_FALSE(first.m_bBandwidthRegulationEnabled);
    EXPECT_EQ(first.m_sUserId, "");
    EXPECT_TRUE(first.m_bReservedFlagA);
    EXPECT_FALSE(first.m_bReservedFlagB);
    // Every conversion is a new guest; nothing else differs between two records.
    EXPECT_NE(first.m_HTTPUserConfiguration.m_sHTTPUserId, second.m_HTTPUserConfiguration.m_sHTTPUserId);
    EXPECT_NE(first.m_HTTPUserConfiguration.m_pCredentialProvider,
              second.m_HTTPUserConfiguration.m_pCredentialProvider);
    // The list holds pointers, so the records themselves are checked and not copies of them.
    for (const CUserConfiguration* record : {&first, &second}) {
        EXPECT_EQ(record->m_TZBConfiguration.m_AuthenticationMethods,
                  AuthenticationMethods{eAUTHENTICATION_METHOD_DEFAULT});
        EXPECT_EQ(record->m_HBXConfiguration.m_AuthenticationMethods, DefaultAuthenticationMethods());
        EXPECT_EQ(record->m_TRHConfiguration.m_AuthenticationMethods, DefaultAuthenticationMethods());
        EXPECT_EQ(record->m_ExchangeConfiguration.m_AuthenticationMethods, DefaultAuthenticationMethods());
        EXPECT_EQ(record->m_TZBConfiguration.m_Server.m_usPort, 8443);
        EXPECT_EQ(record->m_LDAPConfiguration.m_Server.m_usPort, 389);
        EXPECT_FALSE(record->m_SIPUserConfiguration.m_bEnabled);
    }

    // Without HTTP or video settings the record keeps its defaults.
    configuration->setHTTPUserConfiguration(nullptr);
    // The preference is still 9 at this point and would convert to 0. The 1 expected below
    // therefore shows that the video part was left alone, not converted.
    configuration->setVideoUserConfiguration(nullptr);
    const CUserConfiguration bare = VTUserConfiguration::Impl::nativeConfiguration(*configuration);
    EXPECT_FALSE(bare.m_HTTPUserConfiguration.m_bEnabled);
    // An empty id and a null provider mean that no guest is made when there is no HTTP part.
    EXPECT_EQ(bare.m_HTTPUserConfiguration.m_sHTTPUserId, "");
    EXPECT_EQ(bare.m_HTTPUserConfiguration.m_pCredentialProvider, nullptr);
    EXPECT_EQ(bare.m_HTTPUserConfiguration.m_MediaCryptoSuites, (CryptoSuites{1, 2, 0}));
    EXPECT_EQ(bare.m_VideoUserConfiguration.m_nValue, 1);
}

}  // namespace
}  // namespace vantorkit
