/*
 * Holds one SRV record of a DNS answer, filled once by initWithHostname and then read through the
 * getters.
 */
#include "bindings/objc/VTSRVRecordImpl.h"

VTSRVRecord::VTSRVRecord() : m_pImpl(std::make_unique<Impl>()) {}
VTSRVRecord::~VTSRVRecord() = default;

std::shared_ptr<VTSRVRecord> VTSRVRecord::initWithHostname(std::string hostname, std::uint64_t port,
                                                           std::uint64_t priority, std::uint64_t weight)
{
    // Port, priority and weight are stored unchecked in 64 bits, though each has only 16 in DNS,
    // so code that narrows them must check the range.
    std::shared_ptr<VTSRVRecord> record(new VTSRVRecord());
    Impl& impl = *record->m_pImpl;
    impl.m_sHostname = std::move(hostname);
    impl.m_ullPort = port;
    impl.m_ullPriority = priority;
    impl.m_ullWeight = weight;
    return record;
}

const std::string& VTSRVRecord::hostname() const { return m_pImpl->m_sHostname; }
std::uint64_t VTSRVRecord::port() const { return m_pImpl->m_ullPort; }
std::uint64_t VTSRVRecord::priority() const { return m_pImpl->m_ullPriority; }
std::uint64_t VTSRVRecord::weight() const { return m_pImpl->m_ullWeight; }
