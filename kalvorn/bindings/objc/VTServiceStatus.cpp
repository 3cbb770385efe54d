#include "kalvorn/VTServiceStatus.h"

#include "api/ServiceStatus.h"

std::shared_ptr<VTServiceStatus> VTServiceStatus::initWithNativeServiceStatus(const vantorkit::CServiceStatus* status)
{
    if (status == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTServiceStatus> object(new VTServiceStatus());
    object->m_unDisabledReason = mapDisabledReason(status->GetDisabledReason());
    return object;
}

std::uint64_t VTServiceStatus::mapDisabledReason(std::int32_t reason)
{
    return reason >= 1 && reason <= 5 ? static_cast<std::uint64_t>(reason) : 0;
}

bool VTServiceStatus::isEqual(const platform::foundation::NSObject* other) const
{
    const auto* status = dynamic_cast<const VTServiceStatus*>(other);
    return status != nullptr && status->m_unDisabledReason == m_unDisabledReason;
}

std::size_t VTServiceStatus::hash() const { return static_cast<std::size_t>(m_unDisabledReason); }
