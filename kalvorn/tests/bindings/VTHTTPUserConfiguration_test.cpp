/*
 * Pins the conversion between the host's HTTP user settings and the native CHTTPUserConfiguration
 * record. Configurations start from init, are changed through setters and become records in
 * Impl::nativeConfiguration; Impl::initWithNativeConfiguration goes the other way. The two
 * directions do not mirror each other: cipher suites are written but not read back, time-outs lose
 * their upper bits, and some address modes come back changed. Guest credentials are made during
 * the conversion, so two records from one configuration are not equal.
 */
#include "bindings/objc/VTHTTPUserConfigurationImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/UserConfiguration.h"
#include "bindings/objc/VTMediaTransportPreferenceConverter.h"
#include "provider/http/HTTPGuestCredentialProvider.h"

namespace vantorkit {
namespace {

TEST(VTHTTPUserConfiguration, InitGivesTheNativeDefaults)
{
    const auto configuration = VTHTTPUserConfiguration::init();
    EXPECT_FALSE(configuration->isEnabled());
    // The host sees an empty list here, although converting an empty list gives the suites 1, 2
    // and 0, as the next test shows.
    EXPECT_EQ(configuration->mediaEncryptionCipherList(), std::vector<std::int64_t>());
    EXPECT_FALSE(configuration->SRTCPEnabled());
    EXPECT_EQ(configuration->voipCallingPreference(), 1);
    // Stops the test before the lines below would dereference a null pointer.
    ASSERT_NE(configuration->HTTPClientConfiguration(), nullptr);
    EXPECT_EQ(configuration->HTTPClientConfiguration()->localVideoResponseTimeout(), 30u);
    EXPECT_EQ(configuration->HTTPClientConfiguration()->responseTimeout(), 33u);
    EXPECT_EQ(configuration->HTTPClientConfiguration()->fastResponseTimeout(), 30u);
    EXPECT_TRUE(configuration->HTTPClientConfiguration()->selectCodecBasedOnCallerPreferences());
    EXPECT_FALSE(configuration->isMediaTunnelingEnabled());
    EXPECT_FALSE(configuration->isMediaTunnelingEnforced());
    EXPECT_EQ(configuration->mediaAddressMode(), 0);
}

TEST(VTHTTPUserConfiguration, CipherListsMapUnknownSuitesToNone)
{
    struct Case {
        // std::nullopt is a list that was never given, as opposed to an empty one; both lead to
        // the same native suites.
        std::optional<std::vector<std::int64_t>> list;
        CryptoSuites native;
    };
    // An unknown suite becomes 0 in its own place, so length and order are kept: {3, 9} gives {3,
    // 0}. Values are cut to 32 bits before they are matched, so (1 << 32) + 2 counts as suite 2,
    // while -1 matches nothing and becomes 0.
    const Case cases[] = {
        {std::vector<std::int64_t>{3, 9}, {3, 0}},
        {std::vector<std::int64_t>{}, {1, 2, 0}},
        {std::nullopt, {1, 2, 0}},
        {std::vector<std::int64_t>{4, 1, 0, -1, (1ll << 32) + 2}, {4, 1, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        const auto configuration = VTHTTPUserConfiguration::init();
        configuration->setMediaEncryptionCipherList(c.list);
        EXPECT_EQ(VTHTTPUserConfiguration::Impl::nativeConfiguration(*configuration).m_MediaCryptoSuites, c.native);
    }
}

TEST(VTHTTPUserConfiguration, EachConversionIsANewGuest)
{
    const auto configuration = VTHTTPUserConfiguration::init();
    const CHTTPUserConfiguration first = VTHTTPUserConfiguration::Impl::nativeConfiguration(*configuration);
    const CHTTPUserConfiguration second = VTHTTPUserConfiguration::Impl::nativeConfiguration(*configuration);
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // The size check below then demands that something follows the prefix.
    EXPECT_EQ(first.m_sHTTPUserId.rfind("rmxGuest/", 0), 0u);
    EXPECT_EQ(second.m_sHTTPUserId.rfind("rmxGuest/", 0), 0u);
    EXPECT_GT(first.m_sHTTPUserId.size(), std::string("rmxGuest/").size());
    // Whoever needs the same guest twice has to keep the record, since converting the
    // configuration again gives another user id.
    EXPECT_NE(first.m_sHTTPUserId, second.m_sHTTPUserId);
    // The record's credential provider is the guest of that user id.
    const auto guest = std::dynamic_pointer_cast<CHTTPGuestCredentialProvider>(first.m_pCredentialProvider);
    // The cast gives null for a provider of another type, so the test must stop here before the
    // pointer is used.
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->GetUserName(), first.m_sHTTPUserId);
}

TEST(VTHTTPUserConfiguration, ScalarsBothWays)
{
    const auto configuration = VTHTTPUserConfiguration::init();
    configuration->setEnabled(true);
    configuration->setSRTCPEnabled(true);
    configuration->setMediaTunnelingEnabled(true);
    configuration->setMediaTunnelingEnforced(true);
    configuration->setVoipCallingPreference(2);
    // This is 4294967340. The native field ends up with 44: the value is neither clamped to the
    // 32-bit maximum nor refused.
    configuration->HTTPClientConfiguration()->setResponseTimeout((1ull << 32) + 44);
    CHTTPUserConfiguration record = VTHTTPUserConfiguration::Impl::nativeConfiguration(*configuration);
    EXPECT_TRUE(record.m_bEnabled);
    EXPECT_TRUE(record.m_bSRTCPEnabled);
    EXPECT_TRUE(record.m_bMediaTunnelingEnabled);
    EXPECT_TRUE(record.m_bMediaTunnelingEnforced);
    EXPECT_EQ(record.m_nTransportPreference, 2);
    // Time-outs keep their low 32 bits.
    EXPECT_EQ(record.m_HTTPClientConfiguration.m_unResponseTimeout, 44u);

    // Without client settings the record's time-outs are all 0.
    configuration->setHTTPClientConfiguration(nullptr);
    // 9 lies outside the known preferences 1 to 3, so the record must get 0 and not keep the 2 set
    // earlier.
    configuration->setVoipCallingPreference(9);
    record = VTHTTPUserConfiguration::Impl::nativeConfiguration(*configuration);
    EXPECT_EQ(record.m_HTTPClientConfiguration.m_unLocalVideoResponseTimeout, 0u);
    EXPECT_EQ(record.m_HTTPClientConfiguration.m_unResponseTimeout, 0u);
    EXPECT_EQ(record.m_HTTPClientConfiguration.m_unFastResponseTimeout, 0u);
    // The codec flag goes with the client settings: it is on after init, but off in a record made
    // without them.
    EXPECT_FALSE(record.m_HTTPClientConfiguration.m_bSelectCodecBasedOnCallerPreferences);
    EXPECT_EQ(record.m_nTransportPreference, 0);

    record.m_nTransportPreference = 3;
    // Suite 4 is one the forward conversion knows, so the empty list read back below is not the
    // result of an unknown value.
    record.m_MediaCryptoSuites = {4};
    const auto back = VTHTTPUserConfiguration::Impl::initWithNativeConfiguration(&record);
    EXPECT_TRUE(back->isEnabled());
    EXPECT_EQ(back->voipCallingPreference(), 3);
    // The record's suites are not read back.
    EXPECT_EQ(back->mediaEncryptionCipherList(), std::vector<std::int64_t>());
    // Reading a record gives a client settings object even when its time-outs are 0, and those
    // zeros are not replaced by the default of 33.
    EXPECT_EQ(back->HTTPClientConfiguration()->responseTimeout(), 0u);
}

TEST(VTHTTPUserConfiguration, MediaAddressModes)
{
    // (host, native, host read back from that native value)
    const std::int64_t cases[][3] = {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {3, 1, 1}, {4, 0, 0}, {-1, 0, 0}};
    // Of these host values, 1 and 3 become native 1 and the rest native 0. The trip is lossy: a
    // host that sets 3 reads back 1, and one that sets 2 reads back 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        const auto configuration = VTHTTPUserConfiguration::init();
        configuration->setMediaAddressMode(c[0]);
        const CHTTPUserConfiguration record = VTHTTPUserConfiguration::Impl::nativeConfiguration(*configuration);
        EXPECT_EQ(record.m_nMediaAddressMode, c[1]);
        EXPECT_EQ(VTHTTPUserConfiguration::Impl::initWithNativeConfiguration(&record)->mediaAddressMode(), c[2]);
    }
    // A native value of 4 and above (read as unsigned) reads as 0.
    CHTTPUserConfiguration record;
    // Reading passes 2 and 3 through, although writing turns host 2 into 0 and host 3 into 1. Such
    // a record therefore changes if it is read and then written again.
    for (const std::int32_t native : {2, 3}) {
        record.m_nMediaAddressMode = native;
        EXPECT_EQ(VTHTTPUserConfiguration::Impl::initWithNativeConfiguration(&record)->mediaAddressMode(), native);
    }
    // -1 read as unsigned is 4294967295, which puts it on the same side of the limit as 4.
    for (const std::int32_t native : {4, -1}) {
        record.m_nMediaAddressMode = native;
        EXPECT_EQ(VTHTTPUserConfiguration::Impl::initWithNativeConfiguration(&record)->mediaAddressMode(), 0);
    }
}

TEST(VTMediaTransportPreferenceConverter, OneToThreeStayOthersBecomeZero)
{
    for (const std::int32_t value : {1, 2, 3}) {
        EXPECT_EQ(VTMediaTransportPreferenceConverter::mapMediaTransportPreference(value), value);
        EXPECT_EQ(VTMediaTransportPreferenceConverter::nativeMediaTransportPreference(value), value);
    }
    for (const std::int32_t value : {0, 4, -1}) {
        EXPECT_EQ(VTMediaTransportPreferenceConverter::mapMediaTransportPreference(value), 0);
        EXPECT_EQ(VTMediaTransportPreferenceConverter::nativeMediaTransportPreference(value), 0);
    }
    // The preference is checked at its full 64-bit width. Cutting it to 32 bits first would leave
    // 1, a valid preference; the cipher suites above are cut first.
    EXPECT_EQ(VTMediaTransportPreferenceConverter::nativeMediaTransportPreference((1ll << 32) + 1), 0);
}

}  // namespace
}  // namespace vantorkit
