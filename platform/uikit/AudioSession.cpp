#include "platform/uikit/AudioSession.h"

namespace platform::uikit {

CAudioSession& CAudioSession::Shared()
{
    // Never destroyed: its observers are removed until the process ends.
    static CAudioSession& session = *new CAudioSession();
    return session;
}

}  // namespace platform::uikit
