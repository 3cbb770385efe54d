#include "platform/foundation/NSError.h"
#include "platform/system/ExitTimeDestructor.h"

namespace platform::foundation {

// Objects of the public API (a host's binary reads them as strings): destroyed only after every
// host global, as the library's initialisers run before the host's.
KIT_EXIT_TIME_DESTRUCTOR_BEGIN
const std::string NSLocalizedDescriptionKey = "NSLocalizedDescription";
const std::string NSUnderlyingErrorKey = "NSUnderlyingError";
const std::string NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
KIT_EXIT_TIME_DESTRUCTOR_END

NSError::NSError(std::string domain, std::int64_t code, UserInfo userInfo)
    : m_sDomain(std::move(domain)), m_nCode(code), m_UserInfo(std::move(userInfo))
{
}

std::shared_ptr<const NSError> NSError::errorWithDomain(std::string domain, std::int64_t code, UserInfo userInfo)
{
    return std::shared_ptr<const NSError>(new NSError(std::move(domain), code, std::move(userInfo)));
}

std::string NSError::localizedDescription() const
{
    const auto found = m_UserInfo.find(NSLocalizedDescriptionKey);
    if (found != m_UserInfo.end()) {
        if (const std::string* text = std::get_if<std::string>(&found->second)) {
            return *text;
        }
    }
    return "The operation couldn't be completed. (" + m_sDomain + " error " + std::to_string(m_nCode) + ".)";
}

std::string NSError::description() const
{
    return "Error Domain=" + m_sDomain + " Code=" + std::to_string(m_nCode) + " \"" + localizedDescription() + "\"";
}

}  // namespace platform::foundation
