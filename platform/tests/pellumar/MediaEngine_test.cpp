/*
 * Follows the reference count of the null engine by hand through every AddRef and Release, and
 * checks that the engine hands back the listener it was given.
 */
#include "platform/pellumar/MediaEngine.h"

#include <gtest/gtest.h>

namespace vantorkit::media {
namespace {

class CListener : public IMediaEngineListener {
public:
    void OnMediaEngineCallbacksPending() override {}
};

TEST(NullMediaEngine, CountsItsReferencesAndKeepsItsListener)
{
    IMediaEngine* engine = CNullMediaEngine::Create();
    EXPECT_EQ(engine->AddRef(), 2u);
    {
        // Retaining takes a reference of its own, 2 to 3, and gives it back when the shared
        // pointer goes. The count is then 2 again, so the two releases at the end return 1 and 0.
        std::shared_ptr<IMediaEngine> held = RetainMediaEngine(engine);
        EXPECT_EQ(engine->AddRef(), 4u);
        EXPECT_EQ(engine->Release(), 3u);
    }
    CListener listener;
    engine->SetMediaEngineListener(&listener);
    EXPECT_EQ(static_cast<CNullMediaEngine*>(engine)->GetMediaEngineListener(), &listener);
    engine->SetMediaEngineListener(nullptr);
    EXPECT_EQ(static_cast<CNullMediaEngine*>(engine)->GetMediaEngineListener(), nullptr);
    engine->ProcessPendingCallbacks();
    EXPECT_EQ(engine->Release(), 1u);
    EXPECT_EQ(engine->Release(), 0u);
    EXPECT_EQ(RetainMediaEngine(nullptr), nullptr);
}

}  // namespace
}  // namespace vantorkit::media
