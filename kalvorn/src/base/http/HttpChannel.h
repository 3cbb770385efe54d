// The HTTP form of a channel: each item to send becomes one request on the
// polling manager's sending session, and while the channel is open a poll (a
// request issued again each time the previous one ends, possibly a streamed
// "text/event-stream" response) receives what the server pushes. Converters
// that the owner supplies turn items into requests and responses or events
// into items. Poll time-outs are retried up to a limit; other poll errors stop
// polling until the owner polls again. The poll and its timer hold the channel
// weakly: a channel its owner lets go cancels its poll. Core thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/Assert.h"
#include "base/Timer.h"
#include "base/http/AbstractChannel.h"
#include "base/http/HTTPPollingManager.h"
#include "base/http/HttpRequest.h"
#include "base/http/HttpResponse.h"
#include "base/http/HttpSession.h"
#include "base/http/eventstream/HttpEventStream.h"

namespace vantorkit {

class ICredentialProvider;

template <class S>
class IToHttpRequestConverter {
public:
    virtual ~IToHttpRequestConverter() = default;
    virtual CHTTPRequest ConvertToHttpRequest(const S& item, const CEndpointInfo& endpoint) = 0;
};

template <class R>
class IFromHttpTextResponseConverter {
public:
    virtual ~IFromHttpTextResponseConverter() = default;
    virtual R ConvertFromHttpResponse(const CHTTPResponse& response) = 0;
};

template <class R>
class IFromHttpBinaryResponseConverter {
public:
    virtual ~IFromHttpBinaryResponseConverter() = default;
    virtual R ConvertFromHttpResponse(const CHTTPResponse& response) = 0;
};

template <class R>
class IFromHttpServerSentEventConverter {
public:
    virtual ~IFromHttpServerSentEventConverter() = default;
    virtual R ConvertFromHttpServerSentEvent(const CServerSentEvent& event) = 0;
};

class IPollRequestFactory {
public:
    virtual ~IPollRequestFactory() = default;
    virtual CHTTPRequest CreatePollRequest(const CEndpointInfo& endpoint) = 0;
    // Seconds between the end of one poll and the next; 0 polls on the next loop turn.
    virtual std::uint32_t GetPollingInterval() = 0;
    // A poll ended, before the interval is asked for: delivered tells whether it brought
    // anything (an event, or a successful answer of a poll that is no event stream).
    virtual void OnPollEnded(bool delivered) { (void)delivered; }
};

class IResponseTypeDetector {
public:
    virtual ~IResponseTypeDetector() = default;
    virtual bool IsBinaryResponse(const CHTTPResponse& response) = 0;
};

template <class R, class S, std::int32_t PollingModel>
class CHTTPChannel : public CAbstractChannel<R, S> {
public:
    using Base = CAbstractChannel<R, S>;

    // A negative maximumPollTimeouts retries poll time-outs for ever.
    CHTTPChannel(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                 const std::shared_ptr<ICredentialProvider>& credentialProvider,
                 std::shared_ptr<IToHttpRequestConverter<S>> requestConverter,
                 std::shared_ptr<IFromHttpTextResponseConverter<R>> textResponseConverter,
                 std::shared_ptr<IFromHttpBinaryResponseConverter<R>> binaryResponseConverter,
                 const std::string& sessionName, std::int32_t maximumPollTimeouts, bool proxyFallback)
        : Base(coreFacilities),
          m_pRequestConverter(std::move(requestConverter)),
          m_pTextResponseConverter(std::move(textResponseConverter)),
          m_pBinaryResponseConverter(std::move(binaryResponseConverter)),
          m_pPollingManager(CHTTPPollingManagerFactory::CreatePollingManager(coreFacilities, sessionName, PollingModel,
                                                                             proxyFallback)),
          m_nMaximumPollTimeouts(maximumPollTimeouts)
    {
        VT_ASSERT(m_pPollingManager.get());
        m_pPollingManager->SetCredentialProvider(credentialProvider);
    }
    ~CHTTPChannel() override
    {
        if (m_pPollTask) {
            m_pPollTask->Cancel();
        }
    }

    // Throws std::logic_error("Channel is already open.") when open.
    void Open(const CEndpointInfo& endpoint) override
    {
        if (m_bOpen) {
            throw std::logic_error("Channel is already open.");
        }
        m_bOpen = true;
        m_Endpoint = endpoint;
        m_nConsecutivePollTimeouts = 0;
        Base::PostChannelConnected();
        Poll();
    }

    void Close() override
    {
        m_bOpen = false;
        m_nConsecutivePollTimeouts = 0;
        StopPollingTimer();
        m_Endpoint = CEndpointInfo();
        if (m_pPollTask) {
            const std::shared_ptr<CHTTPTask> task = std::move(m_pPollTask);
            task->Cancel();
        }
        Base::PostChannelClosed();
    }

    // Not open: the state observers hear eCHANNEL_DISCONNECTED later; the
    // completion is not called. A sent item cannot be cancelled. Its request
    // holds the channel weakly (the channel owns the session it goes out on):
    // once the owner lets the channel go, the completion is not called either.
    void Send(const S& item, ChannelCompletion completion) override
    {
        if (!m_bOpen) {
            Base::PostChannelError(CChannelError("Channel is not connected", CChannelError::eCHANNEL_DISCONNECTED));
            return;
        }
        CHTTPRequest request = m_pRequestConverter->ConvertToHttpRequest(item, m_Endpoint);
        const std::weak_ptr<Self_t> weak = Self();
        CHTTPSession::ResponseHandler responseHandler;
        switch (request.m_eExpectedResponseType) {
        case CHTTPRequest::BINARY:
            responseHandler = [weak, completion](const CHTTPResponse& response) {
                WhileAlive(weak, [&](Self_t& self) { self.HandleBinary(response, completion); });
            };
            break;
        case CHTTPRequest::TEXT:
            responseHandler = [weak, completion](const CHTTPResponse& response) {
                WhileAlive(weak, [&](Self_t& self) { self.HandleText(response, completion); });
            };
            break;
        case CHTTPRequest::EVENT_STREAM:
            if (m_pServerSentEventConverter) {
                request.m_pOutputStream = std::make_shared<CHttpEventStream>(
                    Base::GetCoreFacilities(), [weak, completion](const CServerSentEvent& event) {
                        WhileAlive(weak, [&](Self_t& self) { self.HandleEvent(event, completion); });
                    });
            }
            responseHandler = [weak, completion](const CHTTPResponse& response) {
                WhileAlive(weak, [&](Self_t& self) { self.HandleText(response, completion); });
            };
            break;
        case CHTTPRequest::NOT_SPECIFIED:
            responseHandler = [weak, completion](const CHTTPResponse& response) {
                WhileAlive(weak, [&](Self_t& self) { self.HandleDetecting(response, completion); });
            };
            break;
        }
        VT_ASSERT_MSG(responseHandler != NULL, nullptr);
        m_pPollingManager->GetSendingSession()->Send(
            std::move(request), std::move(responseHandler),
            [weak, completion](const CChannelError& error) {
                WhileAlive(weak, [&](Self_t& self) { self.HandleSendError(error, completion); });
            },
            nullptr);
    }

    void SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store) override
    {
        m_pPollingManager->SetCookieStore(store);
    }
    void Suspend() override { m_pPollingManager->Suspend(); }
    void Resume() override { m_pPollingManager->Resume(); }

    void SetPollRequestFactory(const std::shared_ptr<IPollRequestFactory>& factory) { m_pPollRequestFactory = factory; }
    void SetResponseTypeDetector(const std::shared_ptr<IResponseTypeDetector>& detector)
    {
        m_pResponseTypeDetector = detector;
    }
    void SetServerSentEventConverter(const std::shared_ptr<IFromHttpServerSentEventConverter<R>>& converter)
    {
        m_pServerSentEventConverter = converter;
    }
    const std::shared_ptr<IHTTPPollingManager>& GetPollingManager() const { return m_pPollingManager; }
    // Later sends go to this endpoint; the channel stays open.
    void SetEndpoint(const CEndpointInfo& endpoint) { m_Endpoint = endpoint; }
    const CEndpointInfo& GetEndpoint() const { return m_Endpoint; }
    bool IsOpen() const { return m_bOpen; }

    // Sends one poll now; nothing without a poll-request factory or while closed.
    void Poll()
    {
        if (!m_pPollRequestFactory || !m_bOpen) {
            return;
        }
        CHTTPRequest request = m_pPollRequestFactory->CreatePollRequest(m_Endpoint);
        const std::weak_ptr<Self_t> weak = Self();
        CHTTPSession::ResponseHandler responseHandler;
        switch (request.m_eExpectedResponseType) {
        case CHTTPRequest::BINARY:
            responseHandler = [weak](const CHTTPResponse& response) {
                WhileAlive(weak, [&](Self_t& self) { self.PollBinary(response); });
            };
            break;
        case CHTTPRequest::TEXT:
            responseHandler = [weak](const CHTTPResponse& response) {
                WhileAlive(weak, [&](Self_t& self) { self.PollText(response); });
            };
            break;
        case CHTTPRequest::EVENT_STREAM:
            if (m_pServerSentEventConverter) {
                request.m_pOutputStream = std::make_shared<CHttpEventStream>(
                    Base::GetCoreFacilities(), [weak](const CServerSentEvent& event) {
                        WhileAlive(weak, [&](Self_t& self) {
                            self.m_bPollDelivered = true;
                            self.HandleEvent(event, {});
                        });
                    });
            }
            responseHandler = [weak](const CHTTPResponse& response) {
                WhileAlive(weak, [&](Self_t& self) { self.PollText(response); });
            };
            break;
        case CHTTPRequest::NOT_SPECIFIED:
            responseHandler = [weak](const CHTTPResponse& response) {
                WhileAlive(weak, [&](Self_t& self) { self.PollDetecting(response); });
            };
            break;
        }
        VT_ASSERT_MSG(responseHandler != NULL, nullptr);
        m_bPollDelivered = false;
        m_bPollStreams = request.m_eExpectedResponseType == CHTTPRequest::EVENT_STREAM;
        m_pPollTask = m_pPollingManager->GetPollingSession()->Send(
            std::move(request), std::move(responseHandler),
            [weak](const CChannelError& error) { WhileAlive(weak, [&](Self_t& self) { self.PollError(error); }); },
            nullptr);
        m_bCredentialsConfirmed = false;
    }

    // Stops the timer and empties its callback.
    void StopPollingTimer()
    {
        if (!m_pPollingTimer) {
            return;
        }
        if (m_pPollingTimer->IsRunning()) {
            m_pPollingTimer->Stop();
        }
        m_pPollingTimer->SetCallback(nullptr);
    }

private:
    using Self_t = CHTTPChannel<R, S, PollingModel>;

    std::shared_ptr<Self_t> Self() { return std::static_pointer_cast<Self_t>(this->shared_from_this()); }
    // Runs the call on the channel, held for its duration, unless the channel is gone.
    template <class Call>
    static void WhileAlive(const std::weak_ptr<Self_t>& weak, Call&& call)
    {
        if (const std::shared_ptr<Self_t> self = weak.lock()) {
            call(*self);
        }
    }

    static void Complete(const ChannelCompletion& completion, const CChannelError& error)
    {
        if (completion) {
            completion(error);
        }
    }

    // Error statuses reach the converter as data.
    void HandleText(const CHTTPResponse& response, const ChannelCompletion& completion)
    {
        Base::NotifyDataReceived(m_pTextResponseConverter->ConvertFromHttpResponse(response));
        Complete(completion, CChannelError());
    }
    void HandleBinary(const CHTTPResponse& response, const ChannelCompletion& completion)
    {
        Base::NotifyDataReceived(m_pBinaryResponseConverter->ConvertFromHttpResponse(response));
        Complete(completion, CChannelError());
    }
    void HandleDetecting(const CHTTPResponse& response, const ChannelCompletion& completion)
    {
        if (!m_pResponseTypeDetector) {
            const CChannelError error("Response type detector was not registered",
                                      CChannelError::eUNABLE_TO_HANDLE_RESPONSE);
            Base::OnChannelError(error);
            Complete(completion, error);
            return;
        }
        if (m_pResponseTypeDetector->IsBinaryResponse(response)) {
            HandleBinary(response, completion);
        } else {
            HandleText(response, completion);
        }
    }
    // Called once per event, and once more (through HandleText) when the response ends.
    void HandleEvent(const CServerSentEvent& event, const ChannelCompletion& completion)
    {
        if (m_pServerSentEventConverter) {
            Base::NotifyDataReceived(m_pServerSentEventConverter->ConvertFromHttpServerSentEvent(event));
        }
        Complete(completion, CChannelError());
        // The first event of a poll shows that its credentials were accepted.
        if (!m_bCredentialsConfirmed && m_pPollTask) {
            m_pPollingManager->GetPollingSession()->ConfirmTaskCredentials(m_pPollTask);
            m_bCredentialsConfirmed = true;
        }
    }
    void HandleSendError(const CChannelError& error, const ChannelCompletion& completion)
    {
        Base::OnChannelError(error);
        Complete(completion, error);
    }

    // Whether the poll that ended with this answer brought anything.
    bool PollDelivered(const CHTTPResponse& response) const
    {
        return m_bPollDelivered || (!m_bPollStreams && response.m_usStatusCode < 300);
    }
    void PollText(const CHTTPResponse& response)
    {
        m_nConsecutivePollTimeouts = 0;
        m_pPollTask.reset();
        HandleText(response, {});
        SchedulePoll(PollDelivered(response));
    }
    void PollBinary(const CHTTPResponse& response)
    {
        m_nConsecutivePollTimeouts = 0;
        m_pPollTask.reset();
        HandleBinary(response, {});
        SchedulePoll(PollDelivered(response));
    }
    void PollDetecting(const CHTTPResponse& response)
    {
        if (!m_pResponseTypeDetector) {
            m_pPollTask.reset();
            Base::OnChannelError(
                CChannelError("Type of the response could be not determined: type detector was not "
                              "registered on the HTTP channel.",
                              CChannelError::eUNABLE_TO_HANDLE_RESPONSE));
            return;
        }
        if (m_pResponseTypeDetector->IsBinaryResponse(response)) {
            PollBinary(response);
        } else {
            PollText(response);
        }
    }
    void PollError(const CChannelError& error)
    {
        m_pPollTask.reset();
        if (error.GetType() == CChannelError::eCONNECTION_TIMEOUT) {
            if (m_nMaximumPollTimeouts < 0) {
                SchedulePoll(m_bPollDelivered);
                return;
            }
            if (++m_nConsecutivePollTimeouts < m_nMaximumPollTimeouts) {
                SchedulePoll(m_bPollDelivered);
                return;
            }
        }
        Base::OnChannelError(error);
        m_nConsecutivePollTimeouts = 0;
    }

    void SchedulePoll(bool delivered)
    {
        StopPollingTimer();
        if (!m_pPollRequestFactory || !m_bOpen) {
            return;
        }
        m_pPollRequestFactory->OnPollEnded(delivered);
        if (!m_pPollingTimer) {
            m_pPollingTimer = Base::GetCoreFacilities()->CreateTimer("HttpChannel polling timer");
        }
        // In 64 bits: a large interval from the service must not wrap to a short one.
        const std::uint64_t intervalMs = std::uint64_t{m_pPollRequestFactory->GetPollingInterval()} * 1000u;
        const std::weak_ptr<Self_t> weak = Self();
        m_pPollingTimer->Configure([weak] { WhileAlive(weak, [](Self_t& self) { self.Poll(); }); }, intervalMs, false);
        m_pPollingTimer->Start();
    }

    std::shared_ptr<IToHttpRequestConverter<S>> m_pRequestConverter;
    std::shared_ptr<IFromHttpTextResponseConverter<R>> m_pTextResponseConverter;
    std::shared_ptr<IFromHttpBinaryResponseConverter<R>> m_pBinaryResponseConverter;
    std::shared_ptr<IPollRequestFactory> m_pPollRequestFactory;
    std::shared_ptr<IResponseTypeDetector> m_pResponseTypeDetector;
    std::shared_ptr<IHTTPPollingManager> m_pPollingManager;
    std::unique_ptr<CTimer> m_pPollingTimer;
    CEndpointInfo m_Endpoint;
    bool m_bOpen = false;
    std::shared_ptr<IFromHttpServerSentEventConverter<R>> m_pServerSentEventConverter;
    std::shared_ptr<CHTTPTask> m_pPollTask;
    bool m_bPollStreams = false;    // the poll in flight asked for an event stream
    bool m_bPollDelivered = false;  // it brought an event
    bool m_bCredentialsConfirmed = false;
    std::int32_t m_nConsecutivePollTimeouts = 0;
    const std::int32_t m_nMaximumPollTimeouts;
};

}  // namespace vantorkit
