// An observer for socket tests: records each event with the thread it came on,
// from any thread, and lets the test wait for events with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/socket/Socket.h"

namespace vantorkit::test {

class CSocketRecorder : public ISocketObserver {
public:
    struct Event {
        Event(std::string eventName, CSocketError eventError = {})
            : name(std::move(eventName)), error(eventError)
        {
        }
        std::string name;  // "connected", "connect failed", "datagram", "error", "accepted", "closed", ...
        CSocketError error;
        std::thread::id thread;
        CSocket* other = nullptr;  // the accepted socket
    };

    // Optional reactions, run on the observer's thread inside the notification.
    std::function<void(CSocket*)> onConnected;
    std::function<void(CSocket*, const std::uint8_t*, std::size_t)> onData;
    std::function<void(CSocket*, CSocket*)> onAccepted;
    std::function<void(CSocket*)> onClosed;
    std::function<void(const CSocketError&)> onConnectFailed;

    void OnSocketConnected(CSocket* socket) override
    {
        Add(Event("connected"));
        if (onConnected) {
            onConnected(socket);
        }
    }
    void OnSocketConnectFailed(CSocket*, const CSocketError& error) override
    {
        Add(Event("connect failed", error));
        if (onConnectFailed) {
            onConnectFailed(error);
        }
    }
    void OnSocketDataReceived(CSocket* socket, const std::uint8_t* data, std::size_t length) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Data.append(reinterpret_cast<const char*>(data), length);
            m_DataThreads.push_back(std::this_thread::get_id());
        }
        m_Changed.notify_all();
        if (onData) {
            onData(socket, data, length);
        }
    }
    void OnSocketDatagramReceived(CSocket*, const CSocketAddress& sender, std::uint16_t senderPort,
                                  const std::uint8_t* data, std::size_t length) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Datagrams.emplace_back(reinterpret_cast<const char*>(data), length);
            m_DatagramSenders.push_back(sender.GetHost() + ":" + std::to_string(senderPort));
        }
        Add(Event("datagram"));
    }
    void OnSocketError(CSocket*, const CSocketError& error) override { Add(Event("error", error)); }
    void OnSocketAccepted(CSocket* listener, CSocket* accepted) override
    {
        Event event("accepted");
        event.other = accepted;
        Add(event);
        if (onAccepted) {
            onAccepted(listener, accepted);
        }
    }
    void OnSocketClosed(CSocket* socket) override
    {
        Add(Event("closed"));
        if (onClosed) {
            onClosed(socket);
        }
    }
    void OnSocketSuspended(CSocket*) override { Add(Event("suspended")); }
    void OnSocketResumed(CSocket*) override { Add(Event("resumed")); }

    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const Event& event : Events()) {
            names.push_back(event.name);
        }
        return names;
    }
    std::string Data() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Data;
    }
    std::vector<std::thread::id> DataThreads() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_DataThreads;
    }
    std::vector<std::string> Datagrams() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Datagrams;
    }
    std::vector<std::string> DatagramSenders() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_DatagramSenders;
    }

    // True once count events of that name came (within the wait).
    bool WaitFor(const std::string& name, std::size_t count = 1,
                 std::chrono::milliseconds wait = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, wait, [&] {
            std::size_t found = 0;
            for (const Event& event : m_Events) {
                found += event.name == name ? 1 : 0;
            }
            return found >= count;
        });
    }
    // True once at least size bytes of data came (within the wait).
    bool WaitForData(std::size_t size, std::chrono::milliseconds wait = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, wait, [&] { return m_Data.size() >= size; });
    }
    const Event* Find(const std::vector<Event>& events, const std::string& name) const
    {
        for (const Event& event : events) {
            if (event.name == name) {
                return &event;
            }
        }
        return nullptr;
    }

private:
    void Add(Event event)
    {
        event.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Events.push_back(std::move(event));
        }
        m_Changed.notify_all();
    }

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Event> m_Events;
    std::string m_Data;
    std::vector<std::thread::id> m_DataThreads;
    std::vector<std::string> m_Datagrams;
    std::vector<std::string> m_DatagramSenders;
};

}  // namespace vantorkit::test
