#include "base/http/HttpSession.h"

#include <sstream>

#include "api/ICoreFacilities.h"
#include "base/Assert.h"
#include "base/PowerManagement.h"

namespace vantorkit {

CHTTPSession::CHTTPSession(const std::shared_ptr<ICoreFacilities>& pCoreFacilities)
    : CCommonSession(pCoreFacilities)
{
    m_pPowerManagement = pCoreFacilities->GetPowerManagement();
    VT_ASSERT_MSG(m_pPowerManagement != nullptr, "PowerManagement component is required for CHTTPSession");
    std::ostringstream name;
    name << "HTTPSession[" << static_cast<const void*>(this) << "]";
    m_sName = name.str();
}

CHTTPSession::~CHTTPSession() = default;

}  // namespace vantorkit
