// The native call service's listener on the host side: each event becomes a
// message to the delegate of its VTCallService, with the service's one VTCall of
// the native call. Nothing is made when the delegate lacks the message's slot.
// Runs inside the client's drain of the callback queue, on the delegate queue.
#pragma once

#include <memory>

#include "api/CallService.h"

class VTCallService;

namespace vantorkit::objc {

class CCallServiceListener : public ICallServiceListener {
public:
    // A null service is a broken invariant.
    explicit CCallServiceListener(const std::shared_ptr<VTCallService>& callService);

    void OnCallServiceIncomingCall(const ServicePtr& service, const CallPtr& call) override;
    void OnCallServiceCallCreated(const ServicePtr& service, const CallPtr& call) override;
    void OnCallServiceUndeliveredCall(const ServicePtr& service, const CallPtr& call) override;
    void OnCallServiceCallRemoved(const ServicePtr& service, const CallPtr& call) override;
    void OnCallServiceCapabilityChanged(const ServicePtr& service) override;
    void OnCallServiceActiveCallChanged(const ServicePtr& service, const CallPtr& call) override;
    void OnCallServiceStartCallRequestReceived(const ServicePtr& service, const CallPtr& call,
                                               etVideoMode mode) override;
    void OnCallServiceAcceptCallRequestReceived(const ServicePtr& service, const CallPtr& call,
                                                etVideoMode mode) override;

private:
    const std::weak_ptr<VTCallService> m_pCallService;
};

}  // namespace vantorkit::objc
