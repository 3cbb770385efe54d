#include "platform/telephony/CallCenter.h"

#include <map>
#include <mutex>

#include "platform/uikit/Application.h"

namespace platform::telephony {

struct CCallCenter::HandlerSlot {
    std::mutex mutex;
    EventHandler handler;
};

namespace {

struct Network {
    std::mutex mutex;
    std::map<std::string, CallState> calls;
    std::vector<std::weak_ptr<CCallCenter::HandlerSlot>> slots;
    unsigned nextCall = 1;
};

Network& TheNetwork()
{
    static Network& network = *new Network();
    return network;
}

void Deliver(const CCall& call)
{
    std::vector<std::shared_ptr<CCallCenter::HandlerSlot>> slots;
    {
        Network& network = TheNetwork();
        std::lock_guard<std::mutex> lock(network.mutex);
        for (const std::weak_ptr<CCallCenter::HandlerSlot>& weak : network.slots) {
            if (std::shared_ptr<CCallCenter::HandlerSlot> slot = weak.lock()) {
                slots.push_back(std::move(slot));
            }
        }
    }
    if (uikit::CApplication::Shared().IsInBackground()) {
        return;
    }
    for (const std::shared_ptr<CCallCenter::HandlerSlot>& slot : slots) {
        CCallCenter::EventHandler handler;
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            handler = slot->handler;
        }
        if (handler) {
            handler(call);
        }
    }
}

}  // namespace

CCallCenter::CCallCenter() : m_pSlot(std::make_shared<HandlerSlot>())
{
    Network& network = TheNetwork();
    std::lock_guard<std::mutex> lock(network.mutex);
    std::erase_if(network.slots, [](const std::weak_ptr<HandlerSlot>& slot) { return slot.expired(); });
    network.slots.push_back(m_pSlot);
}

CCallCenter::~CCallCenter() { SetCallEventHandler(nullptr); }

std::vector<CCall> CCallCenter::CurrentCalls() const
{
    Network& network = TheNetwork();
    std::lock_guard<std::mutex> lock(network.mutex);
    std::vector<CCall> calls;
    for (const auto& [id, state] : network.calls) {
        calls.push_back(CCall{id, state});
    }
    return calls;
}

void CCallCenter::SetCallEventHandler(EventHandler handler)
{
    EventHandler replaced;
    std::lock_guard<std::mutex> lock(m_pSlot->mutex);
    replaced = std::move(m_pSlot->handler);
    m_pSlot->handler = std::move(handler);
}

std::string CCellularNetwork::PlaceCall(CallState state)
{
    CCall call;
    {
        Network& network = TheNetwork();
        std::lock_guard<std::mutex> lock(network.mutex);
        call = CCall{"cellular-call-" + std::to_string(network.nextCall++), state};
        network.calls[call.callID] = state;
    }
    Deliver(call);
    return call.callID;
}

void CCellularNetwork::SetCallState(const std::string& callID, CallState state)
{
    {
        Network& network = TheNetwork();
        std::lock_guard<std::mutex> lock(network.mutex);
        const auto found = network.calls.find(callID);
        if (found == network.calls.end()) {
            return;
        }
        if (state == CallState::eDisconnected) {
            network.calls.erase(found);
        } else {
            found->second = state;
        }
    }
    Deliver(CCall{callID, state});
}

void CCellularNetwork::DisconnectAllCalls()
{
    std::vector<std::string> ids;
    {
        Network& network = TheNetwork();
        std::lock_guard<std::mutex> lock(network.mutex);
        for (const auto& [id, state] : network.calls) {
            ids.push_back(id);
        }
    }
    for (const std::string& id : ids) {
        SetCallState(id, CallState::eDisconnected);
    }
}

}  // namespace platform::telephony
