// One media channel (audio or video) of call preferences, call actions and
// calls: its identifier, direction and state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OptionalJSONSerializable.h"

namespace vantorkit {

enum etHTTPMediaDirection : std::uint32_t {
    eHTTP_MEDIA_INACTIVE = 0,
    eHTTP_MEDIA_RECEIVE_ONLY = 1,
    eHTTP_MEDIA_SEND_ONLY = 2,
    eHTTP_MEDIA_SEND_RECEIVE = 3,
};

enum etHTTPMediaChannelState : std::uint32_t {
    eHTTP_MEDIA_CHANNEL_DISABLE = 0,
    eHTTP_MEDIA_CHANNEL_ENABLE = 1,
};

class CHTTPMediaChannel : public COptionalJSONSerializableObject {
public:
    virtual COptional<std::string> GetChannelId() const = 0;
    virtual void SetChannelId(const std::string& value) = 0;
    // 0 for "INACTIVE", an unset member and any unknown text.
    virtual etHTTPMediaDirection GetDirection() const = 0;
    // The empty text above 3.
    virtual void SetDirection(etHTTPMediaDirection eDirection) = 0;
    // 1 only for exactly "ENABLE".
    virtual etHTTPMediaChannelState GetState() const = 0;
    // The empty text above 1.
    virtual void SetState(etHTTPMediaChannelState eState) = 0;
};

class CHTTPMediaChannel_v1 final : public CHTTPMediaChannel {
public:
    CHTTPMediaChannel_v1();
    // From a call's description of a channel: enabled gives ENABLE; the direction
    // code 1 send only, 2 receive only, 3 send and receive, anything else inactive.
    CHTTPMediaChannel_v1(bool bEnabled, std::uint32_t unDirectionCode);
    static std::shared_ptr<CHTTPMediaChannel_v1> Create() { return std::make_shared<CHTTPMediaChannel_v1>(); }

    COptional<std::string> GetChannelId() const override;
    void SetChannelId(const std::string& value) override;
    etHTTPMediaDirection GetDirection() const override;
    void SetDirection(etHTTPMediaDirection eDirection) override;
    etHTTPMediaChannelState GetState() const override;
    void SetState(etHTTPMediaChannelState eState) override;
};

}  // namespace vantorkit
