// A suspendable that records each call as "<event>@<ms>" with the loop time since
// its making and the controller's state as seen from inside the call.
#pragma once

#include <string>
#include <vector>

#include "base/Suspendable.h"
#include "support/ManualEventLoop.h"

namespace vantorkit::test {

class CRecordingSuspendable : public ISuspendable {
public:
    CRecordingSuspendable(CManualEventLoop& loop, ISuspendableController& controller)
        : m_Loop(loop), m_Controller(controller), m_ullStart(loop.GetCurrentTimeMs())
    {
    }
    void Suspend() override { Record("suspend"); }
    void Resume() override { Record("resume"); }
    void SuspendForNetworkChange() override { Record("network change"); }

    std::vector<std::string> events;

private:
    void Record(const char* event)
    {
        events.push_back(std::string(event) + "@" + std::to_string(m_Loop.GetCurrentTimeMs() - m_ullStart) +
                         (m_Controller.GetState() == eSUSPENDED ? " suspended" : " resumed"));
    }
    CManualEventLoop& m_Loop;
    ISuspendableController& m_Controller;
    std::uint64_t m_ullStart;
};

}  // namespace vantorkit::test
