// fuzz-lib: kalvorn_static
// A notification-channel frame from the service: the envelope is unwrapped into
// its typed message, notifications decode their telephony contents and the
// embedded message data, and the masked log text is written. Nothing may abort,
// and every frame yields a message.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPNotificationMessages.h"
#include "provider/http/protocol/HTTPTelephonyNotification.h"

namespace {

using namespace vantorkit;

void Visit(const std::shared_ptr<CHTTPNotificationChannelData>& pMessage)
{
    (void)pMessage->GetVersion();
    if (const auto pDiscovery = std::dynamic_pointer_cast<CHTTPNotificationDiscovery>(pMessage)) {
        for (const auto& pService : pDiscovery->GetServices()) {
            (void)pService->HasCapability(eNOTIFICATION_CAPABILITY_NOTIFY);
        }
        (void)pDiscovery->GetCommandURL();
        (void)pDiscovery->GetPingDelay();
    }
    if (const auto pResults = std::dynamic_pointer_cast<CHTTPNotificationResults>(pMessage)) {
        (void)pResults->GetRequestId();
        for (const auto& pFailure : pResults->GetFailed()) {
            (void)pFailure->GetError()->GetCategory();
        }
        (void)pResults->GetSuccessful();
    }
    if (const auto pNotification = std::dynamic_pointer_cast<CHTTPNotificationNotification>(pMessage)) {
        const auto pTelephony = std::dynamic_pointer_cast<CHTTPTelephonyNotification>(pNotification->GetContents());
        if (pTelephony) {
            (void)pTelephony->GetMessageType();
            (void)pTelephony->GetServiceType();
            (void)pTelephony->GetStatus();
            if (const auto pAction = std::dynamic_pointer_cast<CHTTPCallAction>(pTelephony->GetMessageData())) {
                (void)pAction->GetSdp();
                (void)pAction->GetSdpType();
            }
            Json::Value written;
            pTelephony->ToJson(written);
        }
    }
    if (const auto pError = std::dynamic_pointer_cast<CHTTPNotificationError>(pMessage)) {
        (void)pError->GetCategory();
        (void)pError->GetErrorMessage();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value envelope;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &envelope, &errors)) {
            return 0;
        }
    } catch (const std::exception&) {
        return 0;  // the reader's own nesting limit
    }
    const auto pMessage = UnwrapNotificationMessage(envelope);
    if (!pMessage) {
        std::abort();
    }
    Visit(pMessage);
    (void)pMessage->ToText(envelope, true);
    return 0;
}
