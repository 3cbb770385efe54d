// One line appearance of a user's call service: its line id, the button it sits
// on, whether it is bridged and the address of the line's owner. Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTLineAppearance : public platform::foundation::NSObject {
public:
    // The object's state, defined inside the library.
    struct Impl;

    ~VTLineAppearance() override;

    static std::shared_ptr<VTLineAppearance> initWithLineId(std::int64_t lineId, std::int64_t buttonLocation,
                                                            bool bridged, std::string lineOwnerAddress);
    // Button location 0.
    static std::shared_ptr<VTLineAppearance> initWithLineId(std::int64_t lineId, bool bridged,
                                                            std::string lineOwnerAddress);

    std::int64_t lineId() const;
    std::int64_t buttonLocation() const;
    bool isBridged() const;
    const std::string& lineOwnerAddress() const;

private:
    VTLineAppearance();

    std::unique_ptr<Impl> m_pImpl;
};
