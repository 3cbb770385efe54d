/*
 * Turns native failures into NSError objects of the library's error domain. A native reason is
 * first mapped to a public error code through an index table, then the global VTMakeError builds
 * the error and its user info. The description text comes from a table searched by code, with a
 * general text for codes it lacks. The tables are read by position or by order, so an entry in the
 * wrong place changes results without any compile error.
 */
#include "kalvorn/VTError.h"

#include <algorithm>
#include <iterator>

#include "bindings/objc/VTErrorTexts.h"
#include "bindings/objc/VTNativeErrors.h"
#include "platform/foundation/NSBundle.h"
#include "platform/system/ExitTimeDestructor.h"

using platform::foundation::NSError;

// Objects of the public API (a host's binary reads them as strings): destroyed only after every
// host global, as the library's initialisers run before the host's.
KIT_EXIT_TIME_DESTRUCTOR_BEGIN
const std::string VTErrorDomain = "com.norvane.vantorkit";
const std::string VTProtocolErrorCodeKey = "VTProtocolErrorCode";
const std::string VTProtocolErrorStringKey = "VTProtocolErrorString";
const std::string VTProtocolWarningCodeKey = "VTProtocolWarningCode";
const std::string VTProtocolWarningStringKey = "VTProtocolWarningString";
const std::string VTSecondsUntilRetryKey = "VTSecondsUntilRetry";
KIT_EXIT_TIME_DESTRUCTOR_END

namespace {
constexpr char kUnknownErrorText[] = "An unknown error occurred.";
}  // namespace

namespace vantorkit::objc {

namespace {

// Error codes of the user-creation failure reasons 0 to 14.
constexpr std::int64_t kUserFailureCodes[] = {8, 206, 202, 203, 201, 204, 205, 207, 208, 211, 209, 210, 212, 213, 214};

// Error codes of the registration failure reasons 1 to 27.
constexpr std::int64_t kRegistrationFailureCodes[] = {7,   100, 106, 101, 10,  5,   301, 302, 304,
                                                      307, 1,   103, 104, 705, 714, 718, 319, 730,
                                                      731, 732, 733, 734, 735, 736, 737, 738, 739};

// Error codes of the call error codes 0 to 64; 28 has none.
constexpr std::int64_t kCallErrorCodes[] = {
    0,   3,   1,   305, 306, 308, 309, 310, 307, 4,   102, 7,    301,  5,    200, 102, 313, 314, 2,  312, 2,  300,
    6,   400, 401, 402, 403, 11,  -1,  13,  105, 317, 9,   16,   17,   18,   19,  20,  21,  318, 23, 24,  25, 107,
    39,  26,  734, 732, 733, 735, 736, 730, 107, 39,  320, 321, 1400, 1401, 1402, 6,   6,   322, 44, 323, 45};

// N is deduced from the table, so the range check follows when entries are added. For example,
// user-creation reason 1 gives 206, while 15 is past the last entry and gives kVTUnknownErrorCode.
template <std::size_t N>
std::int64_t MapByIndex(const std::int64_t (&codes)[N], std::int64_t index)
{
    return index >= 0 && index < static_cast<std::int64_t>(N) ? codes[index] : kVTUnknownErrorCode;
}

}  // namespace

const VTErrorText* FindVTErrorText(std::int64_t code)
{
    const VTErrorText* end = kVTErrorTexts + kVTErrorTextCount;
    const VTErrorText* found =
        std::lower_bound(kVTErrorTexts, end, code, [](const VTErrorText& entry, std::int64_t value) {
            // The binary search needs the table in ascending order of code; an entry out of order
            // could be missed.
            return entry.code < value;
        });
    // The search stops at the first entry not below the code, which may belong to a higher one.
    // With entries 7 and 9 but no 8, a search for 8 stops at 9, and this test turns that into
    // null.
    return found != end && found->code == code ? found : nullptr;
}

std::int64_t VTErrorCodeForUserFailureReason(std::uint32_t reason) { return MapByIndex(kUserFailureCodes, reason); }

std::int64_t VTErrorCodeForRegistrationFailureReason(std::int64_t reason)
{
    // The reasons start at 1 and the table at 0: reason 1 reads index 0 and gives 7, while reason
    // 0 becomes -1 and gives the unknown code.
    return MapByIndex(kRegistrationFailureCodes, reason - 1);
}

// Code 28 lies inside the table, so it returns the -1 stored there and does not take the
// out-of-range path.
std::int64_t VTErrorCodeForCallErrorCode(std::uint32_t code) { return MapByIndex(kCallErrorCodes, code); }

std::shared_ptr<const NSError> VTMakeError(const CUserFailure& failure)
{
    // The leading :: is needed because the overloads in this namespace hide the global function of
    // the same name.
    return ::VTMakeError(VTErrorCodeForUserFailureReason(failure.m_eReason));
}

std::shared_ptr<const NSError> VTMakeError(const IUserRegistrationListener::RegistrationFailure& failure)
{
    // The native record says "no retry time" with a negative number.
    const std::uint32_t secondsUntilRetry =
        failure.m_nSecondsUntilRetry > 0 ? static_cast<std::uint32_t>(failure.m_nSecondsUntilRetry) : 0;
    // A retry time of 30 is passed on as 30; -1 has become 0 above, and VTMakeErrorUserInfo then
    // leaves the key out.
    return ::VTMakeError(VTErrorCodeForRegistrationFailureReason(failure.m_unReason), failure.m_nProtocolErrorCode,
                         failure.m_sProtocolErrorText, static_cast<std::uint32_t>(failure.m_nProtocolWarningCode),
                         failure.m_sProtocolWarningText, secondsUntilRetry);
}

std::shared_ptr<const NSError> VTMakeError(const CallFailure& failure)
{
    // The call failure supplies no warning here, so 0 and an empty text are passed and the user
    // info gets no warning keys.
    return ::VTMakeError(VTErrorCodeForCallErrorCode(failure.m_eError), failure.m_nProtocolErrorCode,
                         failure.m_sProtocolErrorText, 0, std::string(), failure.m_unSecondsUntilRetry);
}

}  // namespace vantorkit::objc

std::shared_ptr<const NSError> VTMakeError(std::int64_t code, std::int32_t protocolErrorCode,
                                           const std::string& protocolErrorText, std::uint32_t protocolWarningCode,
                                           const std::string& protocolWarningText, std::uint32_t secondsUntilRetry)
{
    return NSError::errorWithDomain(VTErrorDomain, code,
                                    VTMakeErrorUserInfo(code, protocolErrorCode, protocolErrorText,
                                                        protocolWarningCode, protocolWarningText, secondsUntilRetry));
}

// The description is present for every code; the other keys appear only for a nonzero number or a
// nonempty text, so readers must expect them to be absent. Error code 486 with the text "Busy
// Here" and nothing else gives three entries. The protocol error code is stored signed, the
// warning code and retry time unsigned.
NSError::UserInfo VTMakeErrorUserInfo(std::int64_t code, std::int32_t protocolErrorCode,
                                      const std::string& protocolErrorText, std::uint32_t protocolWarningCode,
                                      const std::string& protocolWarningText, std::uint32_t secondsUntilRetry)
{
    NSError::UserInfo userInfo;
    userInfo.emplace(platform::foundation::NSLocalizedDescriptionKey, VTErrorDescriptionForCode(code));
    if (protocolErrorCode != 0) {
        userInfo.emplace(VTProtocolErrorCodeKey, static_cast<std::int64_t>(protocolErrorCode));
    }
    if (!protocolErrorText.empty()) {
        userInfo.emplace(VTProtocolErrorStringKey, protocolErrorText);
    }
    if (protocolWarningCode != 0) {
        userInfo.emplace(VTProtocolWarningCodeKey, static_cast<std::uint64_t>(protocolWarningCode));
    }
    if (!protocolWarningText.empty()) {
        userInfo.emplace(VTProtocolWarningStringKey, protocolWarningText);
    }
    if (secondsUntilRetry != 0) {
        userInfo.emplace(VTSecondsUntilRetryKey, static_cast<std::uint64_t>(secondsUntilRetry));
    }
    return userInfo;
}

std::string VTErrorDescriptionForCode(std::int64_t code)
{
    const vantorkit::objc::VTErrorText* entry = vantorkit::objc::FindVTErrorText(code);
    if (entry == nullptr) {
        // Covers codes without a table entry, so an error never lacks a description.
        return kUnknownErrorText;
    }
    if (entry->lookedUp) {
        return platform::foundation::NSBundle::mainBundle()->localizedStringForKey(entry->text, std::string(),
                                                                                   std::nullopt);
    }
    return entry->text;
}
