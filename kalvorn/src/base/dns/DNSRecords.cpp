/*
 * Writes a record's fields straight to the stream on one line, adding no newline.
 */
#include "base/dns/DNSRecords.h"

namespace vantorkit {

std::ostream& operator<<(std::ostream& os, const CSRVRecord& record)
{
    return os << record.m_sTarget << ':' << record.m_unPort << ' ' << record.m_unPriority << '/' << record.m_unWeight;
}

// The transport prints as its number: a TLS record reads like "host 2 10/50", an unset transport
// shows -1.
std::ostream& operator<<(std::ostream& os, const CNAPTRRecord& record)
{
    return os << record.m_sTarget << ' ' << record.m_nTransport << ' ' << record.m_unOrder << '/'
              << record.m_unPreference;
}

}  // namespace vantorkit
