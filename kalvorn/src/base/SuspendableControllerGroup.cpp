#include "base/SuspendableControllerGroup.h"

#include <algorithm>

#include "base/Log.h"

namespace vantorkit {

const char* SuspendStateToString(etSuspendState state) { return state == eSUSPENDED ? "eSUSPENDED" : "eRESUMED"; }

std::shared_ptr<CSuspendableControllerGroup> CSuspendableControllerGroup::CreateSuspendableControllerGroup(
    const Controllers& controllers)
{
    auto group = std::make_shared<CSuspendableControllerGroup>();
    group->SubscribeSuspendableControllers(controllers);
    return group;
}

std::weak_ptr<ISuspendable> CSuspendableControllerGroup::AsSuspendable()
{
    return std::static_pointer_cast<ISuspendable>(shared_from_this());
}

void CSuspendableControllerGroup::SubscribeSuspendableControllers(const Controllers& controllers)
{
    for (const std::shared_ptr<ISuspendableController>& controller : controllers) {
        SubscribeSuspendableController(controller);
    }
    m_eAggregatedState = GetState();
    VT_LOG_DEBUG << "CSuspendableControllerGroup::SubscribeSuspendableControllers(): current state: "
                 << SuspendStateToString(m_eAggregatedState);
}

void CSuspendableControllerGroup::SubscribeSuspendableController(
    const std::shared_ptr<ISuspendableController>& controller)
{
    if (std::find(m_Controllers.begin(), m_Controllers.end(), controller) != m_Controllers.end()) {
        VT_LOG_ERROR << "CSuspendableControllerGroup::SubscribeSuspendableController(): Can't subscribe "
                        "SuspendableController, already subscribed.";
        return;
    }
    m_Controllers.push_back(controller);
    controller->SubscribeSuspendable(AsSuspendable());
}

void CSuspendableControllerGroup::UnsubscribeSuspendableController(
    const std::shared_ptr<ISuspendableController>& controller)
{
    const auto found = std::find(m_Controllers.begin(), m_Controllers.end(), controller);
    if (found == m_Controllers.end()) {
        VT_LOG_ERROR << "CSuspendableControllerGroup::UnsubscribeSuspendableController(): Can't unsubscribe "
                        "SuspendableController, not subscribed.";
        return;
    }
    m_Controllers.erase(found);
    controller->UnsubscribeSuspendable(AsSuspendable());
}

void CSuspendableControllerGroup::UnsubscribeAll()
{
    const Controllers members = m_Controllers;
    for (const std::shared_ptr<ISuspendableController>& controller : members) {
        UnsubscribeSuspendableController(controller);
    }
    m_eAggregatedState = eRESUMED;
}

void CSuspendableControllerGroup::UpdateAggregatedSuspendState()
{
    m_eAggregatedState = GetState();
    VT_LOG_DEBUG << "CSuspendableControllerGroup::UpdateAggregatedSuspendState(): current state: "
                 << SuspendStateToString(m_eAggregatedState);
}

void CSuspendableControllerGroup::SubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable)
{
    CListenable<ISuspendable>::AddListener(suspendable);
}

void CSuspendableControllerGroup::UnsubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable)
{
    CListenable<ISuspendable>::RemoveListener(suspendable);
}

etSuspendState CSuspendableControllerGroup::GetState()
{
    for (const std::shared_ptr<ISuspendableController>& controller : m_Controllers) {
        if (controller->GetState() == eSUSPENDED) {
            return eSUSPENDED;
        }
    }
    return eRESUMED;
}

void CSuspendableControllerGroup::OnControllerSuspended() { SuspendableControllerStateChanged(false); }

void CSuspendableControllerGroup::OnControllerResumed() { SuspendableControllerStateChanged(false); }

void CSuspendableControllerGroup::OnControllerSuspendedForNetworkChange() { SuspendableControllerStateChanged(true); }

void CSuspendableControllerGroup::Suspend() { SuspendableControllerStateChanged(false); }

void CSuspendableControllerGroup::Resume() { SuspendableControllerStateChanged(false); }

void CSuspendableControllerGroup::SuspendForNetworkChange() { SuspendableControllerStateChanged(true); }

void CSuspendableControllerGroup::SuspendableControllerStateChanged(bool networkChange)
{
    const etSuspendState newState = GetState();
    VT_LOG_DEBUG << "CSuspendableControllerGroup::SuspendableControllerStateChanged(): current state: "
                 << SuspendStateToString(m_eAggregatedState) << ", new state: " << SuspendStateToString(newState);
    if (newState == m_eAggregatedState) {
        return;
    }
    m_eAggregatedState = newState;
    if (newState == eRESUMED) {
        NotifyLiveListeners([](ISuspendable& suspendable) { suspendable.Resume(); });
    } else if (networkChange) {
        NotifyLiveListeners([](ISuspendable& suspendable) { suspendable.SuspendForNetworkChange(); });
    } else {
        NotifyLiveListeners([](ISuspendable& suspendable) { suspendable.Suspend(); });
    }
}

}  // namespace vantorkit
