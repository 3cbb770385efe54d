// The answer handed to the completion of a push-message operation.
#pragma once

#include <cstdint>

namespace vantorkit {

struct CPushNotificationProcessingResult {
    // The status of a push message that could not be processed.
    static constexpr std::int32_t kFailed = 3;

    CPushNotificationProcessingResult(std::int32_t nStatus, bool bFlag) : m_nStatus(nStatus), m_bFlag(bFlag) {}

    std::int32_t m_nStatus;
    bool m_bFlag;
};

}  // namespace vantorkit
