// Whether one service of a user is enabled and, when not, why.
#pragma once

#include <cstdint>

namespace vantorkit {

class CServiceStatus {
public:
    CServiceStatus() = default;
    explicit CServiceStatus(std::int32_t disabledReason) : m_nDisabledReason(disabledReason) {}

    // 0 enabled, 1 to 5 the reasons it is not.
    std::int32_t GetDisabledReason() const { return m_nDisabledReason; }

private:
    std::int32_t m_nDisabledReason = 0;
};

}  // namespace vantorkit
