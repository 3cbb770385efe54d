#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>

#include "platform/uikit/Application.h"
#include "platform/uikit/AudioSession.h"

namespace platform::uikit {
namespace {

// Set when a shared object lets go of the observer below.
bool g_bObserverDropped = false;

struct CDropSignal {
    ~CDropSignal() { g_bObserverDropped = true; }
};

// A host's object of static storage, made before the shared object's first use and so
// destroyed after it at the process's end, that removes its observer from its destructor.
struct CLateObserver {
    ~CLateObserver()
    {
        // Dropped before the removal: the shared object itself was destroyed.
        if (g_bObserverDropped) {
            _exit(1);
        }
        remove(token);
        _exit(g_bObserverDropped ? 0 : 2);
    }
    std::function<void(ObserverToken)> remove;
    ObserverToken token = 0;
};

struct SharedObjectCase {
    const char* name;
    ObserverToken (*add)(std::function<void()> observer);
    void (*remove)(ObserverToken token);
};

void PrintTo(const SharedObjectCase& c, std::ostream* out) { *out << c.name; }

class SharedObjectAtExit : public ::testing::TestWithParam<SharedObjectCase> {};

TEST_P(SharedObjectAtExit, OutlivesAnObjectMadeBeforeItsFirstUse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SharedObjectCase& c = GetParam();
    EXPECT_EXIT(
        {
            static CLateObserver late;
            late.remove = c.remove;
            late.token = c.add([signal = std::make_shared<CDropSignal>()] {});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedObjectAtExit,
    ::testing::Values(
        SharedObjectCase{"Application",
                         [](std::function<void()> observer) {
                             return CApplication::Shared().AddObserver(ApplicationNotification::eDidEnterBackground,
                                                                       std::move(observer));
                         },
                         [](ObserverToken token) { CApplication::Shared().RemoveObserver(token); }},
        SharedObjectCase{"AudioSession",
                         [](std::function<void()> observer) {
                             return CAudioSession::Shared().AddInterruptionObserver(std::move(observer));
                         },
                         [](ObserverToken token) { CAudioSession::Shared().RemoveInterruptionObserver(token); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::uikit
