#include "base/security/FIPSManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/pellumar/FIPSMode.h"
#include "support/CapturingLogSink.h"
#include "support/ScopedFIPSDefault.h"

namespace vantorkit {
namespace {

using test::CCapturingLogSink;
using ::testing::ElementsAre;

class ScopedMediaFIPSMode {
public:
    ScopedMediaFIPSMode() { media::SetFIPSModeEnabled(true); }
    ~ScopedMediaFIPSMode() { media::SetFIPSModeEnabled(false); }
};

TEST(FIPSManager, OnOnlyWhenTheCryptoLibraryAndTheMediaEngineAgree)
{
    CCapturingLogSink sink(3);
    EXPECT_FALSE(CFIPSManager::IsFIPSModeEnabled());
    {
        test::CScopedFIPSDefault crypto;
        EXPECT_FALSE(CFIPSManager::IsFIPSModeEnabled());
    }
    {
        ScopedMediaFIPSMode media;
        EXPECT_FALSE(CFIPSManager::IsFIPSModeEnabled());
        test::CScopedFIPSDefault crypto;
        EXPECT_TRUE(CFIPSManager::IsFIPSModeEnabled());
        EXPECT_TRUE(CFIPSManager::IsFIPSModeEnabled());
    }
    EXPECT_FALSE(CFIPSManager::IsFIPSModeEnabled());
    // One line per change, none while the answer stays.
    EXPECT_THAT(sink.Texts(),
                ElementsAre("CFIPSManager::IsFIPSModeEnabled(): FIPS mode changed to true. FIPS_mode() returned 1, "
                            "media engine IsFIPSModeEnabled() returned true.",
                            "CFIPSManager::IsFIPSModeEnabled(): FIPS mode changed to false. FIPS_mode() returned 0, "
                            "media engine IsFIPSModeEnabled() returned false."));
}

}  // namespace
}  // namespace vantorkit
