// How a user tells its client what became of its creation and its shutdown, and
// how the outcome of a user creation reaches the host: a completion handler run
// through the application callback queue with either the user or a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vantorkit {

class CUserImpl;
class IUser;

// Why a user could not be created; the host turns it into an error code.
struct CUserFailure {
    enum : std::uint32_t {
        eCLIENT_SHUT_DOWN = 0,
        eSIP_USER_EXISTS = 1,
        eINVALID_SIP_USER_ID = 2,
        eINVALID_SIP_ADDRESS_OF_RECORD = 3,
        eINVALID_SIP_DOMAIN = 4,
        eEMPTY_SIP_SERVER_LIST = 5,
        eINVALID_SIP_SERVER = 6,
        eNO_SIP_CREDENTIAL_PROVIDER = 7,
        eINVALID_DATA_DIRECTORY = 8,
        eHTTP_USER_EXISTS = 9,
        eINVALID_HTTP_USER_ID = 10,
        eNO_HTTP_CREDENTIAL_PROVIDER = 11,
        eCONNECTION_POLICY_NOT_SUPPORTED = 12,
        eINVALID_SIP_SESSION_REFRESH_TIMEOUT = 13,
        eALL_CIPHER_SUITES_BLOCKED = 14,
    };

    explicit CUserFailure(std::uint32_t reason) : m_eReason(reason) {}

    std::uint32_t m_eReason;
};

// Exactly one of the two is set when it runs.
using UserCreationCompletionHandler =
    std::function<void(const std::shared_ptr<IUser>& user, const std::shared_ptr<CUserFailure>& failure)>;

// Implemented by the client; called by its users on the core thread.
class IUserImplListener {
public:
    virtual ~IUserImplListener() = default;
    virtual void OnUserShutdown(const std::shared_ptr<CUserImpl>& user) = 0;
    virtual void OnUserCreateSuccessful(const std::shared_ptr<CUserImpl>& user,
                                        const UserCreationCompletionHandler& completionHandler) = 0;
    virtual void OnUserCreateFailed(const std::shared_ptr<CUserImpl>& user, std::uint32_t reason,
                                    const UserCreationCompletionHandler& completionHandler) = 0;
};

}  // namespace vantorkit
