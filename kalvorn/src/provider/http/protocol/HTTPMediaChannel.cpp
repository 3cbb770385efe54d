/*
 * Keeps a channel's identifier, direction and state as JSON text fields and converts to and from
 * enums on each access. The default constructor declares the fields that the accessors use.
 */
#include "provider/http/protocol/HTTPMediaChannel.h"

#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {
namespace {

// Positions are the values of etHTTPMediaDirection, so both must change together; kStates is tied
// to etHTTPMediaChannelState in the same way.
constexpr const char* kDirections[] = {"INACTIVE", "RECEIVE_ONLY", "SEND_ONLY", "SEND_RECEIVE"};
constexpr const char* kStates[] = {"DISABLE", "ENABLE"};

}  // namespace

CHTTPMediaChannel_v1::CHTTPMediaChannel_v1()
{
    AddStringField(httpkeys::kChannelId);
    AddStringField(httpkeys::kDirection);
    AddStringField(httpkeys::kState);
}

// Delegating first declares the fields that the setters below fill. The channel identifier stays
// unset. With true and 1 the texts are "ENABLE" and "SEND_ONLY".
CHTTPMediaChannel_v1::CHTTPMediaChannel_v1(bool bEnabled, std::uint32_t unDirectionCode) : CHTTPMediaChannel_v1()
{
    SetState(bEnabled ? eHTTP_MEDIA_CHANNEL_ENABLE : eHTTP_MEDIA_CHANNEL_DISABLE);
    switch (unDirectionCode) {
    case 1:
        SetDirection(eHTTP_MEDIA_SEND_ONLY);
        break;
    case 2:
        SetDirection(eHTTP_MEDIA_RECEIVE_ONLY);
        break;
    case 3:
        SetDirection(eHTTP_MEDIA_SEND_RECEIVE);
        break;
    default:
        SetDirection(eHTTP_MEDIA_INACTIVE);
        break;
    }
}

COptional<std::string> CHTTPMediaChannel_v1::GetChannelId() const
{
    return GetStringField(httpkeys::kChannelId);
}

void CHTTPMediaChannel_v1::SetChannelId(const std::string& value)
{
    SetStringField(httpkeys::kChannelId, value);
}

etHTTPMediaDirection CHTTPMediaChannel_v1::GetDirection() const
{
    // The last argument is the fallback, so unreadable text from the service counts as inactive
    // rather than as a direction that carries media.
    return static_cast<etHTTPMediaDirection>(
        httpfields::ValueOf(kDirections, GetStringField(httpkeys::kDirection), eHTTP_MEDIA_INACTIVE));
}

void CHTTPMediaChannel_v1::SetDirection(etHTTPMediaDirection eDirection)
{
    SetStringField(httpkeys::kDirection, httpfields::TextOf(kDirections, eDirection));
}

etHTTPMediaChannelState CHTTPMediaChannel_v1::GetState() const
{
    return static_cast<etHTTPMediaChannelState>(
        httpfields::ValueOf(kStates, GetStringField(httpkeys::kState), eHTTP_MEDIA_CHANNEL_DISABLE));
}

void CHTTPMediaChannel_v1::SetState(etHTTPMediaChannelState eState)
{
    SetStringField(httpkeys::kState, httpfields::TextOf(kStates, eState));
}

}  // namespace vantorkit
