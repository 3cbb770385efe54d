#include "kalvorn/VTLineAppearance.h"

#include <utility>

std::shared_ptr<VTLineAppearance> VTLineAppearance::initWithLineId(std::int64_t lineId, std::int64_t buttonLocation,
                                                                   bool bridged, std::string lineOwnerAddress)
{
    std::shared_ptr<VTLineAppearance> object(new VTLineAppearance());
    object->m_nLineId = lineId;
    object->m_nButtonLocation = buttonLocation;
    object->m_bBridged = bridged;
    object->m_sLineOwnerAddress = std::move(lineOwnerAddress);
    return object;
}

std::shared_ptr<VTLineAppearance> VTLineAppearance::initWithLineId(std::int64_t lineId, bool bridged,
                                                                   std::string lineOwnerAddress)
{
    return initWithLineId(lineId, 0, bridged, std::move(lineOwnerAddress));
}
