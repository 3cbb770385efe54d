// A platform system events monitor whose visibility and screen saver the test sets.
#pragma once

#include <atomic>

#include "provider/systemevents/SystemEventsProvider.h"

namespace vantorkit::test {

class CFakeSystemEventsMonitor : public ISystemEventsMonitor {
public:
    void Start() override { started = true; }
    void Shutdown() override { started = false; }
    bool IsStarted() override { return started; }
    bool IsApplicationVisible() override { return visible; }
    bool IsScreenSaverActive() override { return screenSaver; }

    // The provider it reports to, once the provider has set itself.
    std::shared_ptr<ISystemEventsNotifier> Notifier() const { return m_pSystemEventsNotifier.lock(); }

    std::atomic<bool> visible{true};
    std::atomic<bool> screenSaver{false};
    std::atomic<bool> started{false};
};

}  // namespace vantorkit::test
