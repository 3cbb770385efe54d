// The body of the calls-service activation request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "provider/http/protocol/HTTPChannelData.h"

namespace vantorkit {

// Starts at 1, unlike the other enums here, so the text table keeps an empty slot 0. The values
// are table indexes: renumbering one without moving its text changes what goes on the wire.
enum etHTTPServiceName : std::uint32_t { eHTTP_SERVICE_CALLS = 1, eHTTP_SERVICE_PRESENCE = 2 };
enum etHTTPServiceAction : std::uint32_t { eHTTP_SERVICE_DEACTIVATE = 0, eHTTP_SERVICE_ACTIVATE = 1 };
enum etHTTPServiceMode : std::uint32_t {
    eHTTP_SERVICE_MODE_TELECOMMUTER = 0,
    eHTTP_SERVICE_MODE_SHARED_CONTROL = 1,
    eHTTP_SERVICE_MODE_COMPUTER = 2,
    eHTTP_SERVICE_MODE_CTI = 3,
};
enum etHTTPMediaServiceType : std::uint32_t { eHTTP_MEDIA_SERVICE_WEBRTC = 0, eHTTP_MEDIA_SERVICE_STANDARD = 1 };

// The nested part of the request. CHTTPServices_v1 creates one in its constructor and writes into
// it through its own setters, so callers do not handle this type themselves.
class CHTTPServicesExtendedDataElement_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPServicesExtendedDataElement_v1();
};

// Values outside their tables write the empty text.
class CHTTPServices : public IHTTPChannelData {
public:
    virtual void SetService(etHTTPServiceName eService) = 0;
    virtual void SetAction(etHTTPServiceAction eAction) = 0;
    virtual void SetMode(etHTTPServiceMode eMode) = 0;
    virtual void SetMediaServiceType(etHTTPMediaServiceType eType) = 0;
    virtual void SetRecoveryToken(const std::string& sToken) = 0;
    // One-way: it writes true and takes no argument. A body on which it is not called keeps the
    // false given as the field's default.
    virtual void SetRegister() = 0;
};

// Keeps no data members of its own; the setters write straight into the declared JSON fields.
class CHTTPServices_v1 final : public CHTTPServices {
public:
    CHTTPServices_v1();
    static std::shared_ptr<CHTTPServices_v1> Create() { return std::make_shared<CHTTPServices_v1>(); }

    etDataType GetDataType() const override { return eDATA_SERVICES; }
    std::string GetMediaType() const override;

    void SetService(etHTTPServiceName eService) override;
    void SetAction(etHTTPServiceAction eAction) override;
    void SetMode(etHTTPServiceMode eMode) override;
    void SetMediaServiceType(etHTTPMediaServiceType eType) override;
    void SetRecoveryToken(const std::string& sToken) override;
    void SetRegister() override;
};

}  // namespace vantorkit
