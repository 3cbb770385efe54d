// One line appearance of a user's call service: its line id, the button it sits
// on, whether it is bridged and the address of the line's owner. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTLineAppearance : public platform::foundation::NSObject {
public:
    static std::shared_ptr<VTLineAppearance> initWithLineId(std::int64_t lineId, std::int64_t buttonLocation,
                                                            bool bridged, std::string lineOwnerAddress);
    // Button location 0.
    static std::shared_ptr<VTLineAppearance> initWithLineId(std::int64_t lineId, bool bridged,
                                                            std::string lineOwnerAddress);

    std::int64_t lineId() const { return m_nLineId; }
    std::int64_t buttonLocation() const { return m_nButtonLocation; }
    bool isBridged() const { return m_bBridged; }
    const std::string& lineOwnerAddress() const { return m_sLineOwnerAddress; }

private:
    VTLineAppearance() = default;

    std::int64_t m_nLineId = 0;
    std::int64_t m_nButtonLocation = 0;
    bool m_bBridged = false;
    std::string m_sLineOwnerAddress;
};
