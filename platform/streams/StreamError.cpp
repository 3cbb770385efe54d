#include "platform/streams/StreamError.h"

#include <cstring>

#include "platform/urlsession/UrlError.h"

namespace platform::streams {

namespace {

ErrorRef MakeError(const std::string& domain, std::int64_t code, std::int64_t streamCode, std::int64_t streamDomain,
                   const std::string& description)
{
    using platform::foundation::NSError;
    return NSError::errorWithDomain(domain, code,
                                    {{platform::foundation::NSLocalizedDescriptionKey, description},
                                     {kStreamErrorCodeKey, streamCode},
                                     {kStreamErrorDomainKey, streamDomain}});
}

}  // namespace

ErrorRef MakePOSIXStreamError(int number, const std::string& description)
{
    return MakeError(kNSPOSIXErrorDomain, number, number, kCFStreamErrorDomainPOSIX,
                     description.empty() ? std::string(std::strerror(number)) : description);
}

ErrorRef MakeCFNetworkStreamError(std::int64_t code, std::int64_t streamDomain, const std::string& description)
{
    return MakeError(kCFErrorDomainCFNetwork, code, code, streamDomain, description);
}

ErrorRef MakeSSLStreamError(std::int64_t status, const std::string& description)
{
    return MakeError(platform::urlsession::kNSOSStatusErrorDomain, status, status, kCFStreamErrorDomainSSL,
                     description);
}

}  // namespace platform::streams
