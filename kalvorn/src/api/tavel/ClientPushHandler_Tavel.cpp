/*
 * Logs a debug line and gives every lookup an empty string; the parameters have no names because
 * the body reads none of them.
 */
#include "api/tavel/ClientPushHandler_Tavel.h"

#include "base/Log.h"

namespace vantorkit {

std::string CClientPushHandler_Tavel::FindMatchingCallReferenceId(const std::string&, const std::string&,
                                                                  const std::string&, const std::string&)
{
    VT_LOG_DEBUG << "CClientPushHandler_Tavel::FindMatchingCallReferenceId(): Not implemented in the tavel version "
                    "of the SDK";
    return std::string();
}

}  // namespace vantorkit
