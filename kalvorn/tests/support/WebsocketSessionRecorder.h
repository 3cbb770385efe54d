// What a WebSocket session tells its observers, from the core thread, as lines
// ("connected", "closed", "error <error>", "text <text>", "data <bytes>"), waited for by the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/http/WebsocketSession.h"

namespace vantorkit::test {

class CWebsocketSessionRecorder : public IWebsocketSessionDataObserver, public IWebsocketSessionStateObserver {
public:
    void OnWebsocketSessionTextReceived(const std::string& text) override { Add("text " + Short(text)); }
    void OnWebsocketSessionDataReceived(const std::vector<std::uint8_t>& data) override
    {
        Add("data " + Short(std::string(data.begin(), data.end())));
    }
    void OnWebsocketSessionConnected() override { Add("connected"); }
    void OnWebsocketSessionClosed() override { Add("closed"); }
    void OnWebsocketSessionError(const CChannelError& error) override
    {
        std::ostringstream text;
        text << "error " << error;
        Add(text.str());
    }

    // Waits until count events came; false after the time.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] { return m_Events.size() >= count; });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.clear();
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    // An event of the test's own among the session's.
    void Mark(const std::string& event) { Add(event); }

private:
    // Long messages by their size and first byte.
    static std::string Short(const std::string& text)
    {
        return text.size() <= 64 ? text : std::to_string(text.size()) + " bytes of " + text.substr(0, 1);
    }
    void Add(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Events.push_back(event);
        }
        m_Changed.notify_all();
    }

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Events;
};

}  // namespace vantorkit::test
