// One event of a "text/event-stream" body, copied by value.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

struct CServerSentEvent {
    std::string m_sId;
    std::string m_sEventType;
    std::string m_sData;
    bool m_bHasRetry = false;
    std::uint32_t m_unRetry = 0;

    bool operator==(const CServerSentEvent& other) const = default;
};

}  // namespace vantorkit
