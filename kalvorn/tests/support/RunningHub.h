// Core facilities whose own loop thread runs for the life of the object, for
// tests of objects that move work to the core thread. The test thread stands
// in for the host's delegate queue: it drains the callback queue itself.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "api/CoreFacilities.h"

namespace vantorkit::test {

class CRunningHub {
public:
    explicit CRunningHub(std::uint32_t proxyMode = 0,
                         const std::shared_ptr<ICredentialProvider>& proxyCredentialProvider = nullptr)
        : CRunningHub(CCoreFacilities::Create(true, proxyMode, proxyCredentialProvider))
    {
    }
    // A hub made and initialised by the test, with a dedicated loop thread.
    explicit CRunningHub(std::shared_ptr<CCoreFacilities> made) : hub(std::move(made)) { hub->StartProcessingLoop(); }
    ~CRunningHub() { hub->StopProcessingLoop(); }
    CRunningHub(const CRunningHub&) = delete;
    CRunningHub& operator=(const CRunningHub&) = delete;

    // Runs the call on the loop thread and waits for it.
    void OnLoop(const std::function<void()>& call)
    {
        std::promise<void> done;
        hub->PostEventLoopMethod([&] {
            call();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    // Waits until everything posted so far has run.
    void Settle()
    {
        OnLoop([] {});
    }
    // Runs the host's side of the callback queue on the calling thread.
    void DrainHost() { hub->ProcessAllCallbacks(); }

    std::shared_ptr<CCoreFacilities> hub;
};

// Core facilities whose WebSocket sessions are all the Wavecrest client's when asked so.
class CWebsocketClientHub : public CCoreFacilities {
public:
    static std::shared_ptr<CCoreFacilities> Create(bool wavecrest)
    {
        auto hub = std::make_shared<CWebsocketClientHub>(wavecrest);
        return hub->Initialize() ? hub : nullptr;
    }
    explicit CWebsocketClientHub(bool wavecrest) : CCoreFacilities(true, 0, nullptr), m_bWavecrest(wavecrest) {}
    std::shared_ptr<CWebsocketSession> CreateWebsocketSession(bool voip, bool useWavecrest) override
    {
        return CCoreFacilities::CreateWebsocketSession(voip, useWavecrest || m_bWavecrest);
    }

private:
    const bool m_bWavecrest;
};

}  // namespace vantorkit::test
