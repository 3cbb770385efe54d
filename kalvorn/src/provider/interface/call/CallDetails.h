// The details of a call, a plain record copied by value: the provider call keeps
// one, the call object a copy of it.
#pragma once

#include <string>

namespace vantorkit {

struct CCallDetails {
    // The provider's call identifier.
    std::string m_sCallID;
    // The far end answered.
    bool m_bAnswered = false;
    // The call is created held: its start proceeds even while the session is aborted.
    bool m_bStartHeld = false;
};

}  // namespace vantorkit
