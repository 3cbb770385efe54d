#include "base/Optional.h"

#include "base/Assert.h"

namespace vantorkit {

void AssertOptionalPresent(bool m_bPresent)
{
    VT_ASSERT_MSG(m_bPresent, "De-referencing an object that is not present");
}

}  // namespace vantorkit
