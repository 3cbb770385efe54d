#include "provider/sdp/bandwidth/BandwidthManager.h"

#include <cstdint>
#include <ostream>

#include "base/Log.h"

namespace vantorkit {

namespace {
constexpr char kClassName[] = "CBandwidthManager";

// "CBandwidthManager[0x...]::Method() "
struct Prefix {
    const void* object;
    const char* method;
    friend std::ostream& operator<<(std::ostream& os, const Prefix& prefix)
    {
        return os << kClassName << "[0x" << std::hex << reinterpret_cast<std::uintptr_t>(prefix.object) << std::dec
                  << "]::" << prefix.method << "() ";
    }
};
}  // namespace

CBandwidthManager::CBandwidthManager(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : m_pCoreFacilities(coreFacilities)
{
    VT_LOG_INFO << Prefix{this, "CBandwidthManager"};
}

CBandwidthManager::~CBandwidthManager() { VT_LOG_INFO << Prefix{this, "~CBandwidthManager"}; }

}  // namespace vantorkit
