/*
 * Exercises two cooperating factories: one holds a single HTTP engine and makes call providers for
 * each user on top of it, the other builds each user's call manager from those providers. The
 * engine has to be requested first; until then even an enabled user gets no provider or manager.
 * Releasing a user clears that user's entries but leaves the engine, while releasing the common
 * managers drops it.
 */
#include "api/tavel/ProviderFactory_Tavel.h"

#include <gtest/gtest.h>

#include <memory>

#include "api/ClientConfiguration.h"
#include "api/tavel/ManagerFactory_Tavel.h"
#include "provider/callmanager/CallManager.h"
#include "provider/http/HTTPCallProvider.h"
#include "provider/http/HTTPProvider.h"
#include "support/ManualEventLoop.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

// A distinct user key; the factories only compare and hold it.
std::shared_ptr<CUserImpl> MakeUserKey()
{
    // The aliasing constructor shares ownership of the int while pointing at its address as a
    // CUserImpl. No such object exists there, so the pointer must not be dereferenced. Keys differ
    // because each live int has its own address.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<CUserImpl>(owner, reinterpret_cast<CUserImpl*>(owner.get()));
}

CUserConfiguration HTTPUser(bool enabled)
{
    CUserConfiguration user;
    user.m_HTTPUserConfiguration.m_bEnabled = enabled;
    return user;
}

// Members are initialized in declaration order: the hub before the provider factory that takes it,
// and that before the manager factory. Reordering them would pass on a pointer that is not yet
// constructed.
class FactoryTest : public ::testing::Test {
protected:
    FactoryTest() : clientConfiguration("/tmp/data", "Product", "1.0", "Linux", "6", "7") {}

    std::shared_ptr<CHTTPProvider> Engine(const std::shared_ptr<CUserImpl>& user, const CUserConfiguration& config)
    {
        return providers->GetHTTPProvider(user, config, clientConfiguration, nullptr, nullptr, nullptr);
    }

    std::shared_ptr<test::CLoopFacilities> hub =
        std::make_shared<test::CLoopFacilities>(std::make_shared<test::CManualEventLoop>());
    CClientConfiguration clientConfiguration;
    std::shared_ptr<CProviderFactory> providers = std::make_shared<CProviderFactory>(hub);
    CManagerFactory managers{providers, nullptr, nullptr, nullptr};
    std::shared_ptr<CUserImpl> first = MakeUserKey();
    std::shared_ptr<CUserImpl> second = MakeUserKey();
};

// The expected settings mix values copied from the user (44), values from the client configuration
// (instance, 256) and values this test never sets. The suite list {0} is what leads to encryption
// mode 2.
TEST_F(FactoryTest, OneEngineMadeFromTheFirstRequest)
{
    CUserConfiguration user = HTTPUser(true);
    user.m_HTTPUserConfiguration.m_HTTPClientConfiguration.m_unResponseTimeout = 44;
    user.m_HTTPUserConfiguration.m_MediaCryptoSuites = {0};
    clientConfiguration.m_sUserAgentInstanceId = "instance";
    clientConfiguration.m_MediaConfiguration.m_nCellularBandwidthLimit = 256;
    const std::shared_ptr<CHTTPProvider> engine = Engine(first, user);
    ASSERT_NE(engine, nullptr);

    const CHTTPProviderSettings& settings = engine->GetSettings();
    EXPECT_EQ(settings.m_sUserAgentName, "Product/1.0 (7; Norvane VTK; Linux)");
    EXPECT_EQ(settings.m_sUserAgentInstanceId, "instance");
    EXPECT_EQ(settings.m_unLocalVideoResponseTimeout, 30u);
    EXPECT_EQ(settings.m_unResponseTimeout, 44u);
    EXPECT_EQ(settings.m_unFastResponseTimeout, 30u);
    EXPECT_TRUE(settings.m_bSelectCodecBasedOnCallerPreferences);
    EXPECT_TRUE(settings.m_bFlag);
    EXPECT_EQ(settings.m_nMediaEncryptionMode, 2);
    EXPECT_EQ(settings.m_nAnyNetworkBandwidthLimit, 1280);
    EXPECT_EQ(settings.m_nCellularBandwidthLimit, 256);
    EXPECT_EQ(settings.m_nMaxVideoResolution, 0);

    // Later requests, whatever they carry, get the first engine unchanged.
    CUserConfiguration other = HTTPUser(false);
    other.m_HTTPUserConfiguration.m_HTTPClientConfiguration.m_unResponseTimeout = 99;
    EXPECT_EQ(Engine(second, other), engine);
    EXPECT_EQ(engine->GetSettings().m_unResponseTimeout, 44u);
}

// In these cases codes within 1 to 4 give 1, zeros alone give 2, and a mix of both, a 5 or an
// empty list gives 0. The empty list needs care, since an all-of test over no elements is true.
TEST(MediaEncryptionMode, FollowsTheCryptoSuiteCodes)
{
    EXPECT_EQ(GetMediaEncryptionMode({1, 2}), 1);
    EXPECT_EQ(GetMediaEncryptionMode({3, 4}), 1);
    EXPECT_EQ(GetMediaEncryptionMode({0}), 2);
    EXPECT_EQ(GetMediaEncryptionMode({0, 0}), 2);
    EXPECT_EQ(GetMediaEncryptionMode({0, 1}), 0);
    EXPECT_EQ(GetMediaEncryptionMode({1, 5}), 0);
    EXPECT_EQ(GetMediaEncryptionMode({}), 0);
}

TEST_F(FactoryTest, EachUserGetsItsOwnManagerOverTheSharedEngine)
{
    const CUserConfiguration user = HTTPUser(true);
    // Made before any manager is requested, and kept to show below that both users' providers
    // point to this same engine.
    const std::shared_ptr<CHTTPProvider> engine = Engine(first, user);
    const std::shared_ptr<CCallManager> firstManager = managers.GetCallManager(first, user, clientConfiguration);
    ASSERT_NE(firstManager, nullptr);
    EXPECT_EQ(managers.GetCallManager(first, user, clientConfiguration), firstManager);

    const std::shared_ptr<CCallManager> secondManager = managers.GetCallManager(second, user, clientConfiguration);
    ASSERT_NE(secondManager, nullptr);
    EXPECT_NE(secondManager, firstManager);
    ASSERT_EQ(firstManager->GetCallProviders().size(), 1u);
    ASSERT_EQ(secondManager->GetCallProviders().size(), 1u);
    auto firstProvider = std::dynamic_pointer_cast<CHTTPCallProvider>(firstManager->GetCallProviders()[0]);
    auto secondProvider = std::dynamic_pointer_cast<CHTTPCallProvider>(secondManager->GetCallProviders()[0]);
    ASSERT_NE(firstProvider, nullptr);
    ASSERT_NE(secondProvider, nullptr);
    EXPECT_NE(firstProvider, secondProvider);
    EXPECT_EQ(firstProvider->GetEngine(), engine);
    EXPECT_EQ(secondProvider->GetEngine(), engine);
    EXPECT_EQ(firstProvider->GetType(), 2);
    EXPECT_EQ(providers->GetRequestedProviderKinds(first), (CProviderFactory::RequestedKinds{{"HTTP", true}}));
}

// The engine exists here, so the missing manager comes from the disabled service alone. A kind
// requested without success is recorded as false, whereas a released user has an empty map.
TEST_F(FactoryTest, UserWithoutAnEnabledHTTPServiceGetsNoManager)
{
    Engine(first, HTTPUser(true));
    const CUserConfiguration disabled = HTTPUser(false);
    EXPECT_TRUE(providers->CreateProviders(first, disabled).empty());
    EXPECT_EQ(providers->GetRequestedProviderKinds(first), (CProviderFactory::RequestedKinds{{"HTTP", false}}));
    EXPECT_EQ(managers.GetCallManager(first, disabled, clientConfiguration), nullptr);

    // Nothing was cached: once enabled, the user gets its provider, and the kind stays marked.
    const CUserConfiguration enabled = HTTPUser(true);
    EXPECT_EQ(providers->CreateProviders(first, enabled).size(), 1u);
    EXPECT_EQ(providers->GetRequestedProviderKinds(first), (CProviderFactory::RequestedKinds{{"HTTP", true}}));
    // The provider made for the enabled request is returned although this configuration is
    // disabled: providers already held for a user are not dropped by later settings.
    EXPECT_EQ(providers->CreateProviders(first, disabled).size(), 1u);
    EXPECT_EQ(providers->GetRequestedProviderKinds(first), (CProviderFactory::RequestedKinds{{"HTTP", true}}));
}

TEST_F(FactoryTest, NoProvidersBeforeTheEngineExists)
{
    EXPECT_EQ(managers.GetCallManager(first, HTTPUser(true), clientConfiguration), nullptr);
    EXPECT_EQ(providers->GetRequestedProviderKinds(first), (CProviderFactory::RequestedKinds{{"HTTP", false}}));
    EXPECT_EQ(providers->GetConfigProvider(first), nullptr);
}

TEST_F(FactoryTest, ReleasedUserGetsFreshProvidersAndManager)
{
    const CUserConfiguration user = HTTPUser(true);
    Engine(first, user);
    const std::shared_ptr<CCallManager> before = managers.GetCallManager(first, user, clientConfiguration);
    // Holding the old manager and provider keeps their addresses taken, so a new object cannot
    // reuse them and upset the inequality checks below.
    const std::shared_ptr<CCallProvider> providerBefore = before->GetCallProviders()[0];
    managers.ReleaseManagers(first);
    EXPECT_TRUE(providers->GetRequestedProviderKinds(first).empty());

    const std::shared_ptr<CCallManager> after = managers.GetCallManager(first, user, clientConfiguration);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_NE(after->GetCallProviders()[0], providerBefore);
}

TEST_F(FactoryTest, ReleasingTheCommonManagersDropsTheEngine)
{
    const CUserConfiguration user = HTTPUser(true);
    // Only a weak pointer is kept and no manager is created, so the test itself does not keep the
    // engine alive and expiry shows that the factories let go of it.
    std::weak_ptr<CHTTPProvider> engine = Engine(first, user);
    managers.ReleaseCommonManagers();
    EXPECT_TRUE(engine.expired());
    EXPECT_NE(Engine(first, user), nullptr);
}

using FactoryDeathTest = FactoryTest;

TEST_F(FactoryDeathTest, BrokenInvariantsAreFatal)
{
    // EXPECT_DEATH runs each statement in a child process and matches its stderr against a regular
    // expression, so the sink is set up before the first one and the literal parentheses are
    // escaped.
    test::CStderrLogSink sink;
    EXPECT_DEATH(managers.ReleaseManagers(nullptr), "Assertion failed: \\(pUser\\)");
    EXPECT_DEATH(providers->ReleaseProviders(nullptr), "Assertion failed: \\(pUser\\)");
    // The first null is the one that matters here: the fixture also passes null for the other
    // three arguments and is constructed normally.
    EXPECT_DEATH(CManagerFactory(nullptr, nullptr, nullptr, nullptr), "pProviderFactory must not be null");
    EXPECT_DEATH(CProviderFactory(nullptr), "Core facilities pointer must not be null");
}

}  // namespace
}  // namespace vantorkit
