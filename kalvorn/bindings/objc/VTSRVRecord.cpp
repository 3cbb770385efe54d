#include "kalvorn/VTSRVRecord.h"

std::shared_ptr<VTSRVRecord> VTSRVRecord::initWithHostname(std::string hostname, std::uint64_t port,
                                                           std::uint64_t priority, std::uint64_t weight)
{
    std::shared_ptr<VTSRVRecord> record(new VTSRVRecord());
    record->m_sHostname = std::move(hostname);
    record->m_ullPort = port;
    record->m_ullPriority = priority;
    record->m_ullWeight = weight;
    return record;
}
