/*
 * Wraps a native service status as a host object that keeps one number, the disabled reason, where
 * 0 means enabled. The factory copies the reason out of the native record through
 * mapDisabledReason, and the getters, equality and hash read that stored number alone.
 */
#include "bindings/objc/VTServiceStatusImpl.h"

#include "api/ServiceStatus.h"

VTServiceStatus::VTServiceStatus() : m_pImpl(std::make_unique<Impl>()) {}
VTServiceStatus::~VTServiceStatus() = default;

std::shared_ptr<VTServiceStatus> VTServiceStatus::Impl::initWithNativeServiceStatus(
    const vantorkit::CServiceStatus* status)
{
    if (status == nullptr) {
        return nullptr;
    }
    std::shared_ptr<VTServiceStatus> object(new VTServiceStatus());
    object->m_pImpl->m_unDisabledReason = mapDisabledReason(status->GetDisabledReason());
    return object;
}

std::uint64_t VTServiceStatus::Impl::mapDisabledReason(std::int32_t reason)
{
    // Reason 3 stays 3, while 6 or -1 gives 0 and so makes enabled() true.
    return reason >= 1 && reason <= 5 ? static_cast<std::uint64_t>(reason) : 0;
}

bool VTServiceStatus::isEqual(const platform::foundation::NSObject* other) const
{
    const auto* status = dynamic_cast<const VTServiceStatus*>(other);
    return status != nullptr && status->m_pImpl->m_unDisabledReason == m_pImpl->m_unDisabledReason;
}

std::size_t VTServiceStatus::hash() const { return static_cast<std::size_t>(m_pImpl->m_unDisabledReason); }

std::uint64_t VTServiceStatus::disabledReason() const { return m_pImpl->m_unDisabledReason; }
bool VTServiceStatus::enabled() const { return m_pImpl->m_unDisabledReason == 0; }
