/*
 * Holds the description of one line appearance. Both initWithLineId overloads end in the
 * four-argument one, which fills a fresh Impl; from then on the methods here only read it.
 */
#include "bindings/objc/VTLineAppearanceImpl.h"

#include <utility>

VTLineAppearance::VTLineAppearance() : m_pImpl(std::make_unique<Impl>()) {}
VTLineAppearance::~VTLineAppearance() = default;

// The values are stored as given, with no range check on the id or the button location. The
// address is taken by value and moved in, so a caller that passes a temporary pays for no copy.
std::shared_ptr<VTLineAppearance> VTLineAppearance::initWithLineId(std::int64_t lineId, std::int64_t buttonLocation,
                                                                   bool bridged, std::string lineOwnerAddress)
{
    std::shared_ptr<VTLineAppearance> object(new VTLineAppearance());
    Impl& impl = *object->m_pImpl;
    impl.m_nLineId = lineId;
    impl.m_nButtonLocation = buttonLocation;
    impl.m_bBridged = bridged;
    impl.m_sLineOwnerAddress = std::move(lineOwnerAddress);
    return object;
}

std::shared_ptr<VTLineAppearance> VTLineAppearance::initWithLineId(std::int64_t lineId, bool bridged,
                                                                   std::string lineOwnerAddress)
{
    // Without a button location 0 is stored, so buttonLocation() cannot tell this from an explicit
    // 0.
    return initWithLineId(lineId, 0, bridged, std::move(lineOwnerAddress));
}

std::int64_t VTLineAppearance::lineId() const { return m_pImpl->m_nLineId; }
std::int64_t VTLineAppearance::buttonLocation() const { return m_pImpl->m_nButtonLocation; }
bool VTLineAppearance::isBridged() const { return m_pImpl->m_bBridged; }
const std::string& VTLineAppearance::lineOwnerAddress() const { return m_pImpl->m_sLineOwnerAddress; }
