#include "platform/foundation/NSError.h"

namespace platform::foundation {

const std::string& NSLocalizedDescriptionKey = *new std::string("NSLocalizedDescription");
const std::string& NSUnderlyingErrorKey = *new std::string("NSUnderlyingError");
const std::string& NSOSStatusErrorDomain = *new std::string("NSOSStatusErrorDomain");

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
