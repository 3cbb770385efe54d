// fuzz-lib: kalvorn_static
// The service's call actions as a call session hears them: one JSON document a line, each
// read into a call action and handed to the session as the call's ringing, establishment,
// details, media offer, answer and offer request, and as the error of a refused media offer
// (the first byte picks its category). The session has no connection, so what the actions
// carry into the call's details is what is exercised. Nothing may abort.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "CollectingFacilities.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPError.h"
#include "provider/http/session/HTTPCallSession.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"

using namespace vantorkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto facilities = std::make_shared<tools::CCollectingFacilities>();
    static const CHTTPIdentitySettings configuration;
    const auto session = std::make_shared<CHTTPCallSession>(CHTTPProviderSettings(), nullptr, nullptr, &configuration,
                                                            nullptr, facilities, false, true, nullptr,
                                                            CProviderCallCreationInfo());
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto category = static_cast<CHTTPError::etHTTPErrorCategory>(size > 0 ? data[0] % 26 : 0);
    std::istringstream lines(text);
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (std::string line; std::getline(lines, line);) {
        Json::Value document;
        std::string errors;
        try {
            if (!reader->parse(line.data(), line.data() + line.size(), &document, &errors)) {
                continue;
            }
        } catch (const std::exception&) {
            continue;  // the reader's own nesting limit
        }
        const auto action = CHTTPCallAction_v1::Create();
        action->FromJson(document);
        session->OnCallRinging(action);
        session->OnCallDetailsChanged(action);
        session->OnCallEstablished(action);
        session->OnIncomingMediaOffer(action);
        session->OnIncomingMediaAnswer(action);
        session->OnIncomingMediaOfferRequest(action);
        session->OnMediaOfferFailed(std::make_shared<CHTTPError>(category, line));
    }
    facilities->RunPosted();
    return 0;
}
