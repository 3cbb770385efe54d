// fuzz-lib: kalvorn_static
// A REST body from the call service: the first byte picks the media type (every
// registered one, and a few that are not), the rest is the body's text. Reading,
// every getter, writing and the masked log text must never abort, and no
// passcode may survive into the log text.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPCallPreferences.h"
#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPJSONSerializer.h"
#include "provider/http/protocol/HTTPResources.h"

namespace {

using namespace vantorkit;

const char* const kMediaTypes[] = {
    "application/vnd.norvane.rmx.error.v1+json",       "application/vnd.norvane.rmx.resources.v1+json",
    "application/vnd.norvane.rmx.services.v1+json",    "application/vnd.norvane.rmx.callpreferences.v1+json",
    "application/vnd.norvane.rmx.call.v1+json",        "application/vnd.norvane.rmx.calls.v1+json",
    "application/vnd.norvane.rmx.callaction.v1+json",  "application/vnd.norvane.rmx.user.v1+json",
    "application/vnd.norvane.rmx.call.v1+json; charset=utf-8",
};

void Visit(const std::shared_ptr<IHTTPChannelData>& pData)
{
    if (const auto pError = std::dynamic_pointer_cast<CHTTPChannelError>(pData)) {
        (void)pError->GetCategory();
        (void)pError->GetErrorCode();
        (void)pError->GetDisplayMessage();
        (void)pError->GetRetryAfter();
    }
    if (const auto pResources = std::dynamic_pointer_cast<CHTTPResources>(pData)) {
        (void)pResources->GetCallsURL();
        (void)pResources->GetWebSocketURL();
        (void)pResources->GetClientManagementTimeout();
        (void)pResources->GetTerminateClientURL();
    }
    if (const auto pCall = std::dynamic_pointer_cast<CHTTPCall>(pData)) {
        (void)pCall->GetAlertType();
        (void)pCall->GetHoldCapability()->GetDenialReason();
        for (const auto& pChannel : pCall->GetVideoChannels()) {
            (void)pChannel->GetDirection();
        }
        (void)pCall->GetConferenceData()->GetMeetingPasscode();
    }
    if (const auto pCalls = std::dynamic_pointer_cast<CHTTPCalls>(pData)) {
        (void)pCalls->GetCallIds();
    }
    if (const auto pAction = std::dynamic_pointer_cast<CHTTPCallAction>(pData)) {
        (void)pAction->GetAction();
        (void)pAction->GetSdpType();
        (void)pAction->GetAudioChannel()->GetState();
        (void)pAction->GetParticipants();
    }
    if (const auto pPreferences = std::dynamic_pointer_cast<CHTTPCallPreferences>(pData)) {
        (void)pPreferences->GetVideoChannels();
        (void)pPreferences->GetUserToUserData()->GetContextId();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const char* mediaType = kMediaTypes[data[0] % (sizeof(kMediaTypes) / sizeof(kMediaTypes[0]))];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    Json::Value body;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &body, &errors)) {
            return 0;
        }
    } catch (const std::exception&) {
        return 0;  // the reader's own nesting limit
    }

    std::shared_ptr<IHTTPChannelData> pData;
    CHTTPJSONSerializer::DeserializeData(mediaType, body, pData);
    if (!pData) {
        std::abort();
    }
    Visit(pData);
    const std::string logText = pData->ToText(true);
    if (const auto pCall = std::dynamic_pointer_cast<CHTTPCall>(pData)) {
        const auto passcode = pCall->GetConferenceData()->GetMeetingPasscode();
        if (passcode && passcode->size() > 5 && logText.find("\"" + *passcode + "\"") != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
