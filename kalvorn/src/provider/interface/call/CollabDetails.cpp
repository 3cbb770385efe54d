/*
 * Builds collaboration details in one of two shapes: an availability alone, which leaves the six
 * texts empty, or an availability with six texts moved in.
 */
#include "provider/interface/call/CollabDetails.h"

#include "base/Assert.h"

namespace vantorkit {

BaseCollabDetails::BaseCollabDetails(std::uint32_t eAvailability) : m_eAvailability(eAvailability)
{
    // The six-text constructor has no such check and accepts eVALID as well as other values.
    VT_ASSERT(eAvailability != eVALID);
}

BaseCollabDetails::BaseCollabDetails(std::uint32_t eAvailability, std::string sText1, std::string sText2,
                                     std::string sText3, std::string sText4, std::string sText5, std::string sText6)
    : m_eAvailability(eAvailability),
      m_sText1(std::move(sText1)),
      m_sText2(std::move(sText2)),
      m_sText3(std::move(sText3)),
      m_sText4(std::move(sText4)),
      m_sText5(std::move(sText5)),
      m_sText6(std::move(sText6))
{
}

}  // namespace vantorkit
