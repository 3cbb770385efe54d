// Matching of incoming-call push messages to calls; this edition has none.
#pragma once

#include <string>

namespace vantorkit {

class CClientPushHandler_Tavel {
public:
    // Always the empty text: no match.
    static std::string FindMatchingCallReferenceId(const std::string& callerId, const std::string& calledId,
                                                   const std::string& callId, const std::string& context);
};

}  // namespace vantorkit
