// Records, in one list and in the order heard, the events of the calls and of the
// call services it listens to, as "<event>" or "<event> <value>", each tagged with
// the call's local number ("#<n> "). Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "api/Call.h"
#include "api/CallService.h"

namespace vantorkit::test {

class CCallEventRecorder : public IEmptyCallListener, public ICallServiceListener {
public:
    using CallPtr = std::shared_ptr<ICall>;

    void OnCallStarted(const CallPtr& call) override { Record(call, "OnCallStarted"); }
    void OnCallRemoteAddressChanged(const CallPtr& call, const std::string& sAddress, const std::string&) override
    {
        Record(call, "OnCallRemoteAddressChanged " + sAddress);
    }
    void OnCallFailed(const CallPtr& call, CallFailure failure) override
    {
        Record(call, "OnCallFailed " + std::to_string(failure.m_eError));
    }
    void OnCallServiceIncomingCall(const ServicePtr&, const CallPtr& call) override
    {
        Record(call, "OnCallServiceIncomingCall");
    }
    void OnCallServiceCallCreated(const ServicePtr&, const CallPtr& call) override
    {
        Record(call, "OnCallServiceCallCreated");
    }
    void OnCallServiceCallRemoved(const ServicePtr&, const CallPtr& call) override
    {
        Record(call, "OnCallServiceCallRemoved");
    }
    void OnCallServiceCapabilityChanged(const ServicePtr&) override
    {
        Record(nullptr, "OnCallServiceCapabilityChanged");
    }
    void OnCallServiceActiveCallChanged(const ServicePtr&, const CallPtr& call) override
    {
        Record(call, "OnCallServiceActiveCallChanged");
    }

    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.clear();
    }

private:
    void Record(const std::shared_ptr<ICall>& call, const std::string& event)
    {
        // Read before the recorder's lock: a listener takes no lock under its own.
        const std::string tag = call ? "#" + std::to_string(call->GetCallId()) + " " : std::string();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(tag + event);
    }

    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Events;
};

}  // namespace vantorkit::test
