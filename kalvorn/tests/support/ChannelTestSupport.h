// For tests of the channels: core facilities on a loop the test runs, whose
// HTTP sessions only record what they are asked to send (the test answers
// each request through its handlers) and whose WebSocket sessions record what
// they are asked and report what the test tells them; converters between
// text items and the wire; and an observer that records what a channel says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/http/AbstractChannel.h"
#include "base/http/HttpChannel.h"
#include "base/http/HttpSession.h"
#include "base/http/WebsocketChannel.h"
#include "base/http/WebsocketSession.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingPowerManagement.h"

namespace vantorkit::test {

struct CRecordedSend {
    CHTTPRequest request;
    CHTTPSession::ResponseHandler onResponse;
    CHTTPSession::ErrorHandler onError;
    std::shared_ptr<CHTTPTask> task;
};

class CRecordedTask : public CHTTPTask {
public:
    bool Cancel() override
    {
        ++cancels;
        return true;
    }
    int cancels = 0;
};

class CRecordingHttpSession : public CHTTPSession {
public:
    using CHTTPSession::CHTTPSession;

    std::shared_ptr<CHTTPTask> Send(CHTTPRequest request, ResponseHandler onResponse, ErrorHandler onError,
                                    ProgressHandler) override
    {
        auto task = std::make_shared<CRecordedTask>();
        sends.push_back(CRecordedSend{std::move(request), std::move(onResponse), std::move(onError), task});
        return task;
    }
    std::shared_ptr<CHTTPTask> PlatformSpecSend(const CHTTPRequest&, ResponseHandler, ErrorHandler, ProgressHandler,
                                                bool, std::shared_ptr<const void>) override
    {
        return nullptr;
    }
    void Suspend() override { ++suspends; }
    void Resume() override { ++resumes; }

    // Answers the index-th request (the last by default).
    void Answer(std::uint16_t status, std::size_t index = SIZE_MAX)
    {
        At(index).onResponse(CHTTPResponse(CHTTPMessage::eVERSION_1_1, nullptr, status, {}));
    }
    void Fail(const CChannelError& error, std::size_t index = SIZE_MAX) { At(index).onError(error); }
    CRecordedSend& At(std::size_t index) { return sends.at(index == SIZE_MAX ? sends.size() - 1 : index); }

    std::vector<CRecordedSend> sends;
    int suspends = 0;
    int resumes = 0;
};

class CScriptedWebsocketSession : public CWebsocketSession {
public:
    struct Sent {
        bool text;
        std::string bytes;
        MessageSendCompleteFunction completion;
    };

    CScriptedWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities, bool voip, bool wavecrest)
        : CWebsocketSession(coreFacilities), voip(voip), wavecrest(wavecrest)
    {
    }

    void Suspend() override { ++suspends; }
    void Resume() override { ++resumes; }
    void Open(const CEndpointInfo& endpoint, const HTTPHeaderMap&) override { opened.push_back(endpoint.GetURL()); }
    void Close() override { ++closes; }
    void Send(const char* text, std::size_t length, MessageSendCompleteFunction completion) override
    {
        sent.push_back(Sent{true, std::string(text, length), std::move(completion)});
    }
    void Send(const std::uint8_t* data, std::size_t length, MessageSendCompleteFunction completion) override
    {
        sent.push_back(Sent{false, std::string(reinterpret_cast<const char*>(data), length), std::move(completion)});
    }

    void ReceiveText(const std::string& text) { NotifyTextReceived(text); }
    void ReceiveData(const std::vector<std::uint8_t>& data) { NotifyDataReceived(data); }

    const bool voip;
    const bool wavecrest;
    std::vector<std::string> opened;
    std::vector<Sent> sent;
    int closes = 0;
    int suspends = 0;
    int resumes = 0;
};

// Facilities on a manual loop whose sessions are the recording ones above.
class CChannelFacilities : public CLoopFacilities {
public:
    explicit CChannelFacilities(std::shared_ptr<CEventLoop> loop) : CLoopFacilities(std::move(loop))
    {
        SetPowerManagement(std::make_shared<CRecordingPowerManagement>());
    }

    std::shared_ptr<CHTTPSession> CreateHTTPSession(const std::string& name) override
    {
        auto session = std::make_shared<CRecordingHttpSession>(shared_from_this());
        session->SetSessionName(name);
        httpSessions.push_back(session);
        return session;
    }
    std::shared_ptr<CWebsocketSession> CreateWebsocketSession(bool voip, bool useWavecrest) override
    {
        auto session = std::make_shared<CScriptedWebsocketSession>(shared_from_this(), voip, useWavecrest);
        websocketSessions.push_back(session);
        return session;
    }

    // Runs what is still posted, then lets go of the sessions and of what they
    // recorded: the handlers of a request that was never answered hold its
    // channel, and every session holds these facilities.
    void Release()
    {
        if (const auto loop = GetEventLoop()) {
            loop->Stop();
            loop->Run();
        }
        for (const auto& session : httpSessions) {
            session->sends.clear();
        }
        httpSessions.clear();
        websocketSessions.clear();
    }

    // The session of that name made last, or none.
    std::shared_ptr<CRecordingHttpSession> HttpSession(const std::string& name) const
    {
        for (auto it = httpSessions.rbegin(); it != httpSessions.rend(); ++it) {
            if ((*it)->GetSessionName() == name) {
                return *it;
            }
        }
        return nullptr;
    }

    std::vector<std::shared_ptr<CRecordingHttpSession>> httpSessions;
    std::vector<std::shared_ptr<CScriptedWebsocketSession>> websocketSessions;
};

// Items are texts: what arrived, and how.
struct CTextConverters : IToHttpRequestConverter<std::string>,
                         IFromHttpTextResponseConverter<std::string>,
                         IFromHttpBinaryResponseConverter<std::string>,
                         IFromHttpServerSentEventConverter<std::string>,
                         IToWebsocketDataConverter<std::string>,
                         IFromTextConverter<std::string>,
                         IFromBinaryConverter<std::string> {
    // A sent item "kind:path" asks for that response kind at that path.
    CHTTPRequest ConvertToHttpRequest(const std::string& item, const CEndpointInfo& endpoint) override
    {
        CHTTPRequest request(endpoint.GetURL() + item.substr(item.find(':') + 1), CHTTPRequest::ePOST, nullptr,
                             CHTTPMessage::eVERSION_1_1);
        request.m_eExpectedResponseType = static_cast<CHTTPRequest::ResponseKind>(std::stoi(item));
        return request;
    }
    std::string ConvertFromHttpResponse(const CHTTPResponse& response) override
    {
        return "response " + std::to_string(response.m_usStatusCode);
    }
    std::string ConvertFromHttpServerSentEvent(const CServerSentEvent& event) override
    {
        return "event " + event.m_sData;
    }
    // "b..." goes as a binary message, anything else as text.
    std::shared_ptr<CChannelData> ConvertToWebsocketChannel(const std::string& item) override
    {
        return std::make_shared<CChannelData>(item,
                                              item.rfind('b', 0) == 0 ? CChannelData::BINARY : CChannelData::TEXT);
    }
    std::string ConvertFromText(const std::string& text) override { return "text " + text; }
    std::string ConvertFromBinary(const std::uint8_t* bytes, std::size_t length) override
    {
        return "binary " + std::string(reinterpret_cast<const char*>(bytes), length);
    }
};

// The binary converter answers apart from the text one.
struct CBinaryResponseConverter : IFromHttpBinaryResponseConverter<std::string> {
    std::string ConvertFromHttpResponse(const CHTTPResponse& response) override
    {
        return "binary response " + std::to_string(response.m_usStatusCode);
    }
};

struct CPollFactory : IPollRequestFactory {
    CHTTPRequest CreatePollRequest(const CEndpointInfo& endpoint) override
    {
        CHTTPRequest request(endpoint.GetURL(), CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
        request.m_eExpectedResponseType = kind;
        return request;
    }
    std::uint32_t GetPollingInterval() override { return intervalSeconds; }
    void OnPollEnded(bool delivered) override { ended.push_back(delivered); }

    CHTTPRequest::ResponseKind kind = CHTTPRequest::TEXT;
    std::uint32_t intervalSeconds = 0;
    std::vector<bool> ended;  // what OnPollEnded heard, in order
};

struct CTypeDetector : IResponseTypeDetector {
    bool IsBinaryResponse(const CHTTPResponse&) override { return binary; }
    bool binary = false;
};

// What a channel told its observers, in order.
struct CChannelRecorder : IChannelStateObserver, IChannelDataObserver<std::string> {
    void OnChannelError(const CChannelError& error) override
    {
        std::ostringstream text;
        text << "error " << error;
        heard.push_back(text.str());
    }
    void OnChannelClosed() override { heard.push_back("closed"); }
    void OnChannelConnected() override { heard.push_back("connected"); }
    void OnChannelDataReceived(const std::string& item) override { heard.push_back("data " + item); }

    std::vector<std::string> heard;
};

}  // namespace vantorkit::test
