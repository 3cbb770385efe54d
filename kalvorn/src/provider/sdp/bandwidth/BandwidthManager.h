// The client's bandwidth manager: owner of the send and receive managers that
// every call of the client shares.
#pragma once

#include <cstdint>
#include <memory>

namespace vantorkit {

class ICoreFacilities;

class CBandwidthManager {
public:
    explicit CBandwidthManager(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    virtual ~CBandwidthManager();
    CBandwidthManager(const CBandwidthManager&) = delete;
    CBandwidthManager& operator=(const CBandwidthManager&) = delete;

private:
    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
};

}  // namespace vantorkit
