/*
 * Keeps the token that ties a DNS reporter to its request, and offers it to code that has to find
 * the delegator.
 */
#include "bindings/objc/VTDNSRecordReporterImpl.h"

#include "bindings/objc/VTUtilities.h"

// Impl has no constructor of its own, so it is built with braces first and then moved into place.
VTDNSRecordReporter::VTDNSRecordReporter(std::uint64_t token) : m_pImpl(std::make_unique<Impl>(Impl{token})) {}
VTDNSRecordReporter::~VTDNSRecordReporter() = default;

std::shared_ptr<VTDNSRecordReporter> VTDNSRecordReporter::initWithToken(std::uint64_t token)
{
    return std::shared_ptr<VTDNSRecordReporter>(new VTDNSRecordReporter(token));
}

std::string VTDNSRecordReporter::description() const
{
    return vantorkit::objc::VTPropertyListDescription(*this, {{"token", m_pImpl->m_ullToken}});
}

std::uint64_t VTDNSRecordReporter::token() const { return m_pImpl->m_ullToken; }
