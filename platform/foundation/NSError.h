// An error: a domain, a code and a dictionary of user information. Immutable;
// passed around as std::shared_ptr<const NSError>, where null means no error.
//
// Part of the host API's public headers: includes nothing but the standard library.
#ifndef KALVORN_PLATFORM_FOUNDATION_NSERROR_H
#define KALVORN_PLATFORM_FOUNDATION_NSERROR_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "NSObject.h"

namespace platform::foundation {

class NSError;

// Never destroyed: they may be read until the process ends.
extern const std::string& NSLocalizedDescriptionKey;  // "NSLocalizedDescription"
extern const std::string& NSUnderlyingErrorKey;       // "NSUnderlyingError"
extern const std::string& NSOSStatusErrorDomain;      // "NSOSStatusErrorDomain"

class NSError : public NSObject {
public:
    using UserInfoValue = std::variant<std::int64_t, std::uint64_t, std::string, std::shared_ptr<const NSError>>;
    using UserInfo = std::map<std::string, UserInfoValue>;

    static std::shared_ptr<const NSError> errorWithDomain(std::string domain, std::int64_t code, UserInfo userInfo);

    const std::string& domain() const { return m_sDomain; }
    std::int64_t code() const { return m_nCode; }
    const UserInfo& userInfo() const { return m_UserInfo; }
    // The text under NSLocalizedDescriptionKey, or
    // "The operation couldn't be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;

    // Error Domain=<domain> Code=<code> "<localized description>".
    std::string description() const override;

private:
    NSError(std::string domain, std::int64_t code, UserInfo userInfo);

    std::string m_sDomain;
    std::int64_t m_nCode;
    UserInfo m_UserInfo;
};

}  // namespace platform::foundation

#endif  // KALVORN_PLATFORM_FOUNDATION_NSERROR_H
