// Log lines of the certificate provider: "[SECURITY] INFO " or "[SECURITY] WARN "
// where marked, then "CAppleCertificateProvider::<operation>():<line> ".
#pragma once

#include "base/Log.h"

// Starts a log statement and leaves it open, so the caller streams its own text after the trailing
// space and ends it with a semicolon. Because these are macros, __LINE__ gives the line of the
// call, not a line here.
#define VT_PROVIDER_LOG(level, mark, operation) \
    VT_LOG(level) << mark << "CAppleCertificateProvider::" << operation << "():" << __LINE__ << " "
#define VT_PROVIDER_SECURITY_INFO(operation) VT_PROVIDER_LOG(::vantorkit::eLOG_INFO, "[SECURITY] INFO ", operation)
#define VT_PROVIDER_SECURITY_WARN(operation) VT_PROVIDER_LOG(::vantorkit::eLOG_WARNING, "[SECURITY] WARN ", operation)
#define VT_PROVIDER_ERROR(operation) VT_PROVIDER_LOG(::vantorkit::eLOG_ERROR, "", operation)
#define VT_PROVIDER_WARNING(operation) VT_PROVIDER_LOG(::vantorkit::eLOG_WARNING, "", operation)
#define VT_PROVIDER_DEBUG(operation) VT_PROVIDER_LOG(::vantorkit::eLOG_DEBUG, "", operation)
