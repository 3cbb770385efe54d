#include "platform/uikit/AudioSession.h"

namespace platform::uikit {

CAudioSession& CAudioSession::Shared()
{
    static CAudioSession session;
    return session;
}

}  // namespace platform::uikit
