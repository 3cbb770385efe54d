// A channel: a message pipe to a service whose items are typed, R received and
// S sent, over HTTP (CHTTPChannel), a WebSocket (CWebsocketChannel) or either
// (CConnectionService). Observers hear data and state on the core thread; they
// may add and remove observers while they are told, and an observer removed
// during a notification is not called by it. Channels are used on the core
// thread only and are always held by a shared pointer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>

#include "base/Log.h"
#include "base/Observable.h"
#include "base/Suspendable.h"
#include "base/http/AbstractEventSession.h"
#include "base/http/ChannelError.h"
#include "base/http/EndpointInfo.h"

namespace vantorkit {

class IHTTPCookieStore;

// Called once when an item has been sent, with eNO_ERROR, or with the failure.
using ChannelCompletion = std::function<void(const CChannelError&)>;

class IChannelStateObserver {
public:
    virtual ~IChannelStateObserver() = default;
    virtual void OnChannelError(const CChannelError& error) = 0;
    virtual void OnChannelClosed() = 0;
    virtual void OnChannelConnected() = 0;
};

template <class R>
class IChannelDataObserver {
public:
    virtual ~IChannelDataObserver() = default;
    virtual void OnChannelDataReceived(const R& item) = 0;
};

// "CAbstractChannel::<method>[0x...](): "
struct CChannelLogPrefix {
    const char* className;
    const char* method;
    const void* object;
};

inline std::ostream& operator<<(std::ostream& os, const CChannelLogPrefix& prefix)
{
    return os << prefix.className << "::" << prefix.method << "[" << prefix.object << "](): ";
}

template <class R, class S>
class CAbstractChannel : public std::enable_shared_from_this<CAbstractChannel<R, S>>,
                         protected CObservable<IChannelStateObserver>,
                         protected CObservable<IChannelDataObserver<R>>,
                         public CAbstractEventSession,
                         public ISuspendable {
public:
    using StateObservers = CObservable<IChannelStateObserver>;
    using DataObservers = CObservable<IChannelDataObserver<R>>;

    explicit CAbstractChannel(const std::shared_ptr<ICoreFacilities>& coreFacilities)
        : CAbstractEventSession(coreFacilities)
    {
        VT_LOG_DEBUG << Prefix("CAbstractChannel");
    }
    ~CAbstractChannel() override { VT_LOG_DEBUG << Prefix("~CAbstractChannel"); }
    CAbstractChannel(const CAbstractChannel&) = delete;
    CAbstractChannel& operator=(const CAbstractChannel&) = delete;

    virtual void Open(const CEndpointInfo& endpoint) = 0;
    virtual void Close() = 0;
    virtual void Send(const S& item, ChannelCompletion completion) = 0;
    virtual void SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store) = 0;

    void AddDataObserver(IChannelDataObserver<R>* observer)
    {
        LogObserver("AddDataObserver", observer, DataObservers::m_Observers.size());
        DataObservers::AddObserver(observer);
    }
    void RemoveDataObserver(IChannelDataObserver<R>* observer)
    {
        LogObserver("RemoveDataObserver", observer, DataObservers::m_Observers.size());
        DataObservers::RemoveObserver(observer);
    }
    void AddStateObserver(IChannelStateObserver* observer)
    {
        LogObserver("AddStateObserver", observer, StateObservers::m_Observers.size());
        StateObservers::AddObserver(observer);
    }
    void RemoveStateObserver(IChannelStateObserver* observer)
    {
        LogObserver("RemoveStateObserver", observer, StateObservers::m_Observers.size());
        StateObservers::RemoveObserver(observer);
    }

protected:
    void OnChannelConnected()
    {
        // An observer may let the last owner of the channel go.
        const auto keepAlive = this->weak_from_this().lock();
        VT_LOG_DEBUG << Prefix("OnChannelConnected") << "targetObservers.size()[" << StateObservers::m_Observers.size()
                     << "] ";
        StateObservers::NotifyRegisteredObservers(
            [](IChannelStateObserver& observer) { observer.OnChannelConnected(); });
    }
    void OnChannelClosed()
    {
        // An observer may let the last owner of the channel go.
        const auto keepAlive = this->weak_from_this().lock();
        VT_LOG_DEBUG << Prefix("OnChannelClosed") << "targetObservers.size()[" << StateObservers::m_Observers.size()
                     << "] ";
        StateObservers::NotifyRegisteredObservers([](IChannelStateObserver& observer) { observer.OnChannelClosed(); });
    }
    void OnChannelError(const CChannelError& error)
    {
        // An observer may let the last owner of the channel go.
        const auto keepAlive = this->weak_from_this().lock();
        VT_LOG_DEBUG << Prefix("OnChannelError") << "error[" << error << "] targetObservers.size()["
                     << StateObservers::m_Observers.size() << "] ";
        StateObservers::NotifyRegisteredObservers(
            [&error](IChannelStateObserver& observer) { observer.OnChannelError(error); });
    }
    void NotifyDataReceived(const R& item)
    {
        // An observer may let the last owner of the channel go.
        const auto keepAlive = this->weak_from_this().lock();
        DataObservers::NotifyRegisteredObservers(
            [&item](IChannelDataObserver<R>& observer) { observer.OnChannelDataReceived(item); });
    }

    // Posted notifications keep the channel alive until they have run.
    void PostChannelConnected()
    {
        PostEventLoopMethod([self = this->shared_from_this()] { self->OnChannelConnected(); });
    }
    void PostChannelClosed()
    {
        PostEventLoopMethod([self = this->shared_from_this()] { self->OnChannelClosed(); });
    }
    void PostChannelError(const CChannelError& error)
    {
        PostEventLoopMethod([self = this->shared_from_this(), error] { self->OnChannelError(error); });
    }

private:
    CChannelLogPrefix Prefix(const char* method) const { return {"CAbstractChannel", method, this}; }
    void LogObserver(const char* method, const void* observer, std::size_t count) const
    {
        VT_LOG_DEBUG << Prefix(method) << "&observer[" << observer << "] nObserversCount[" << count << "] ";
    }
};

}  // namespace vantorkit
