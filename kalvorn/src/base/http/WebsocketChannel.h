// The WebSocket form of a channel, over one WebSocket session that the core
// facilities make. Items to send become text or binary messages through a
// converter, received messages become items through two more, and the
// session's connected, closed and error reports reach the channel's state
// observers. Core thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Assert.h"
#include "base/http/AbstractChannel.h"
#include "base/http/ChannelData.h"
#include "base/http/WebsocketSession.h"

namespace vantorkit {

class ICredentialProvider;

template <class S>
class IToWebsocketDataConverter {
public:
    virtual ~IToWebsocketDataConverter() = default;
    // The message of an item: content type TEXT goes as a text message, any
    // other as a binary one.
    virtual std::shared_ptr<CChannelData> ConvertToWebsocketChannel(const S& item) = 0;
};

template <class R>
class IFromTextConverter {
public:
    virtual ~IFromTextConverter() = default;
    virtual R ConvertFromText(const std::string& text) = 0;
};

template <class R>
class IFromBinaryConverter {
public:
    virtual ~IFromBinaryConverter() = default;
    virtual R ConvertFromBinary(const std::uint8_t* bytes, std::size_t length) = 0;
};

template <class R, class S>
class CWebsocketChannel : public CAbstractChannel<R, S>,
                          public IWebsocketSessionDataObserver,
                          public IWebsocketSessionStateObserver {
public:
    using Base = CAbstractChannel<R, S>;

    // flags: the low byte is the session's first flag (VoIP), the high byte the
    // second (the Wavecrest client instead of the platform's task). An empty
    // session name is not given to the session; the throttle may be empty.
    CWebsocketChannel(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                      const std::shared_ptr<ICredentialProvider>& credentialProvider,
                      std::shared_ptr<IToWebsocketDataConverter<S>> sendingDataConverter,
                      std::shared_ptr<IFromTextConverter<R>> textConverter,
                      std::shared_ptr<IFromBinaryConverter<R>> binaryConverter, const std::string& sessionName,
                      const std::shared_ptr<media::CBandwidthSendStream>& sendThrottle, std::uint16_t flags)
        : Base(coreFacilities),
          m_WebsocketSession(coreFacilities->CreateWebsocketSession((flags & 0xFF) != 0, (flags >> 8) != 0)),
          m_pSendingDataConverter(std::move(sendingDataConverter)),
          m_pTextConverter(std::move(textConverter)),
          m_pBinaryConverter(std::move(binaryConverter))
    {
        VT_LOG_DEBUG << "CWebsocketChannel::CWebsocketChannel(): ";
        VT_ASSERT_MSG(m_WebsocketSession.get() != NULL, nullptr);
        m_WebsocketSession->AddDataObserver(this);
        m_WebsocketSession->AddStateObserver(this);
        m_WebsocketSession->SetCredentialProvider(credentialProvider);
        m_WebsocketSession->SetBandwidthSendStream(sendThrottle);
        if (!sessionName.empty()) {
            m_WebsocketSession->SetSubProtocol(sessionName);
        }
    }
    ~CWebsocketChannel() override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::~CWebsocketChannel(): ";
        m_WebsocketSession->RemoveDataObserver(this);
        m_WebsocketSession->RemoveStateObserver(this);
    }

    void Open(const CEndpointInfo& endpoint) override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::Open(): ";
        m_WebsocketSession->TryProvideCredentialsAndOpen(endpoint, HTTPHeaderMap());
    }
    void Close() override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::Close(): ";
        m_WebsocketSession->Close();
    }
    // Before the session reported connected, the completion and then the state
    // observers hear eCHANNEL_DISCONNECTED on later loop turns; nothing is sent.
    void Send(const S& item, ChannelCompletion completion) override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::Send(): ";
        if (!m_bConnected) {
            const CChannelError error("Channel is not connected yet.", CChannelError::eCHANNEL_DISCONNECTED);
            if (completion) {
                Base::PostEventLoopMethod([completion, error] { completion(error); });
            }
            Base::PostChannelError(error);
            return;
        }
        const std::shared_ptr<CChannelData> data = m_pSendingDataConverter->ConvertToWebsocketChannel(item);
        std::string bytes;
        if (data) {
            data->Rewind();
            data->Read(bytes, 0);
        }
        if (data && data->GetContentType() == CChannelData::TEXT) {
            m_WebsocketSession->Send(bytes.data(), bytes.size(), std::move(completion));
        } else {
            m_WebsocketSession->Send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                     std::move(completion));
        }
    }
    void SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store) override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::SetCookieStore(): ";
        m_WebsocketSession->SetCookieStore(store);
    }
    void Suspend() override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::Suspend(): ";
        m_WebsocketSession->Suspend();
    }
    void Resume() override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::Resume(): ";
        m_WebsocketSession->Resume();
    }

    void OnWebsocketSessionTextReceived(const std::string& text) override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::OnWebsocketSessionTextReceived(): ";
        Base::NotifyDataReceived(m_pTextConverter->ConvertFromText(text));
    }
    void OnWebsocketSessionDataReceived(const std::vector<std::uint8_t>& data) override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::OnWebsocketSessionDataReceived(): ";
        Base::NotifyDataReceived(m_pBinaryConverter->ConvertFromBinary(data.data(), data.size()));
    }
    void OnWebsocketSessionConnected() override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::OnWebsocketSessionConnected(): ";
        m_bConnected = true;
        Base::OnChannelConnected();
    }
    void OnWebsocketSessionClosed() override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::OnWebsocketSessionClosed(): ";
        m_bConnected = false;
        Base::OnChannelClosed();
    }
    // The session reports a close separately; until then the channel stays connected.
    void OnWebsocketSessionError(const CChannelError& error) override
    {
        VT_LOG_DEBUG << "CWebsocketChannel::OnWebsocketSessionError(): " << error;
        Base::OnChannelError(error);
    }

    bool IsConnected() const { return m_bConnected; }
    const std::shared_ptr<CWebsocketSession>& GetSession() const { return m_WebsocketSession; }

private:
    bool m_bConnected = false;
    std::shared_ptr<CWebsocketSession> m_WebsocketSession;
    std::shared_ptr<IToWebsocketDataConverter<S>> m_pSendingDataConverter;
    std::shared_ptr<IFromTextConverter<R>> m_pTextConverter;
    std::shared_ptr<IFromBinaryConverter<R>> m_pBinaryConverter;
};

}  // namespace vantorkit
