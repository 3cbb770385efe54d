// What a call hears of its transactions and of its connection, and the
// listener set of one call (the call session first). Reports go to each
// listener still alive; expired ones leave the set.
#pragma once

#include <memory>

#include "base/Listenable.h"

namespace vantorkit {

class CHTTPCall;
class CHTTPCallAction;
class CHTTPError;

class IHTTPCallListener {
public:
    virtual ~IHTTPCallListener() = default;

    virtual void OnCallStarted(const std::shared_ptr<CHTTPCall>& pCall) = 0;
    virtual void OnCallRinging(const std::shared_ptr<CHTTPCallAction>& pData) = 0;
    virtual void OnCallEstablished(const std::shared_ptr<CHTTPCallAction>& pData) = 0;
    virtual void OnCallEnded() = 0;
    virtual void OnCallStartFailed(const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnCallDetailsChanged(const std::shared_ptr<CHTTPCallAction>& pAction) = 0;
    virtual void OnIncomingMediaOffer(const std::shared_ptr<CHTTPCallAction>& pOffer) = 0;
    virtual void OnIncomingMediaAnswer(const std::shared_ptr<CHTTPCallAction>& pAnswer) = 0;
    virtual void OnSendMediaOfferSuccessful() = 0;
    virtual void OnSendMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnSendMediaAnswerSuccessful() = 0;
    virtual void OnSendMediaAnswerFailed(const std::shared_ptr<CHTTPError>& pError) = 0;
    virtual void OnIncomingVideoKeyFrameRequest() = 0;
    virtual void OnIncomingMediaOfferRequest(const std::shared_ptr<CHTTPCallAction>& pAction) = 0;
};

class CHTTPCallListeners : public CListenable<IHTTPCallListener> {
public:
    explicit CHTTPCallListeners(const std::weak_ptr<IHTTPCallListener>& first) { AddListener(first); }

    // Calls the listener operation on each live listener.
    template <typename Operation, typename... Args>
    void Notify(Operation operation, const Args&... args)
    {
        NotifyLiveListeners([&](IHTTPCallListener& listener) { (listener.*operation)(args...); });
    }

    void NotifyEndRemote() { Notify(&IHTTPCallListener::OnCallEnded); }
    void NotifyIncomingVideoKeyFrameRequest() { Notify(&IHTTPCallListener::OnIncomingVideoKeyFrameRequest); }
    void NotifyCallDetailsChanged(const std::shared_ptr<CHTTPCallAction>& pAction)
    {
        Notify(&IHTTPCallListener::OnCallDetailsChanged, pAction);
    }
};

using HTTPCallListenersPtr = std::shared_ptr<CHTTPCallListeners>;

}  // namespace vantorkit
