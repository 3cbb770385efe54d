// Several suspendable controllers combined into one: the objects registered with
// the group are suspended while at least one member controller is suspended and
// resumed when none is. Each member sees the group as one of its suspendables.
// No lock: everything runs on the core thread.
#pragma once

#include <memory>
#include <vector>

#include "base/Listenable.h"
#include "base/Suspendable.h"

namespace vantorkit {

class CSuspendableControllerGroup : public ISuspendableController,
                                    private CListenable<ISuspendable>,
                                    public std::enable_shared_from_this<CSuspendableControllerGroup>,
                                    public ISuspendable {
public:
    using Controllers = std::vector<std::shared_ptr<ISuspendableController>>;

    static std::shared_ptr<CSuspendableControllerGroup> CreateSuspendableControllerGroup(
        const Controllers& controllers);

    CSuspendableControllerGroup() = default;

    // The group must be owned by a shared pointer.
    void SubscribeSuspendableControllers(const Controllers& controllers);
    void SubscribeSuspendableController(const std::shared_ptr<ISuspendableController>& controller);
    void UnsubscribeSuspendableController(const std::shared_ptr<ISuspendableController>& controller);
    // Leaves every member; the state becomes eRESUMED without telling anyone.
    void UnsubscribeAll();
    // Takes the members' state without telling anyone.
    void UpdateAggregatedSuspendState();

    void SubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable) override;
    void UnsubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable) override;
    // eSUSPENDED as soon as one member is suspended.
    etSuspendState GetState() override;

    // A member controller changed its state.
    virtual void OnControllerSuspended();
    virtual void OnControllerResumed();
    virtual void OnControllerSuspendedForNetworkChange();

    // Called by the member controllers.
    void Suspend() override;
    void Resume() override;
    void SuspendForNetworkChange() override;

    etSuspendState GetAggregatedState() const { return m_eAggregatedState; }

private:
    void SuspendableControllerStateChanged(bool networkChange);
    std::weak_ptr<ISuspendable> AsSuspendable();

    etSuspendState m_eAggregatedState = eRESUMED;
    Controllers m_Controllers;
};

}  // namespace vantorkit
