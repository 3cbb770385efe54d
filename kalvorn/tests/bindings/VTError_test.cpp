/*
 * Pins how native failure records become NSError objects and how error codes get their texts. A
 * native record goes through VTMakeError, and the result is compared by domain, code, description
 * and the exact set of user-info keys. The three reason-to-code maps and the text table are then
 * checked on their own, and one test ties the maps to the named constants in both directions. The
 * string table of the main bundle is shared by the whole process, so the test that fills it must
 * also empty it.
 */
#include "kalvorn/VTError.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bindings/objc/VTErrorTexts.h"
#include "bindings/objc/VTNativeErrors.h"
#include "platform/foundation/NSBundle.h"

namespace vantorkit::objc {
namespace {

using platform::foundation::NSError;
using platform::foundation::NSLocalizedDescriptionKey;

// Drops the values and keeps the key names, so a test can compare the whole key set: an unexpected
// extra key then fails just as a missing one does.
std::set<std::string> Keys(const NSError& error)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : error.userInfo()) {
        keys.insert(key);
    }
    return keys;
}

TEST(VTMakeError, RegistrationFailureWithARetryTime)
{
    IUserRegistrationListener::RegistrationFailure failure;
    failure.m_unReason = 2;
    failure.m_nSecondsUntilRetry = 30;
    const std::shared_ptr<const NSError> error = VTMakeError(failure);
    EXPECT_EQ(error->domain(), VTErrorDomain);
    EXPECT_EQ(error->code(), 100);
    EXPECT_EQ(error->localizedDescription(), "Could not connect to the server.");
    // The keys are spelled out as literals here, which pins the strings themselves and not just
    // the constants. The protocol fields were left at their defaults, so none of their keys may
    // appear.
    EXPECT_EQ(Keys(*error), (std::set<std::string>{"NSLocalizedDescription", "VTSecondsUntilRetry"}));
    // std::get throws when another type is held, so this checks the stored type, unsigned 64-bit,
    // along with the value.
    EXPECT_EQ(std::get<std::uint64_t>(error->userInfo().at(VTSecondsUntilRetryKey)), 30u);
}

TEST(VTMakeError, ProtocolFieldsAreCarriedWhenSet)
{
    IUserRegistrationListener::RegistrationFailure failure;
    failure.m_unReason = 99;  // outside the map
    // A negative protocol error code counts as set, while the warning code of 0 counts as unset
    // and leaves no key. The warning text is carried all the same, so code and text are judged
    // separately.
    failure.m_nProtocolErrorCode = -1;
    failure.m_sProtocolErrorText = "Forbidden";
    failure.m_nProtocolWarningCode = 0;
    failure.m_sProtocolWarningText = "299 warn";
    failure.m_nSecondsUntilRetry = -1;  // the native record's "no retry time"
    const std::shared_ptr<const NSError> error = VTMakeError(failure);
    // This is the code for a reason outside the map, as with registration reason 28 in the map
    // test below. The protocol error code, also -1 here, travels under its own key.
    EXPECT_EQ(error->code(), -1);
    EXPECT_EQ(error->localizedDescription(), "An unknown error occurred.");
    EXPECT_EQ(Keys(*error),
              (std::set<std::string>{NSLocalizedDescriptionKey, VTProtocolErrorCodeKey, VTProtocolErrorStringKey,
                                     VTProtocolWarningStringKey}));
    // Protocol error codes are stored signed and warning codes unsigned, so a reader has to ask
    // for the matching type.
    EXPECT_EQ(std::get<std::int64_t>(error->userInfo().at(VTProtocolErrorCodeKey)), -1);
    EXPECT_EQ(std::get<std::string>(error->userInfo().at(VTProtocolErrorStringKey)), "Forbidden");

    // The leading :: selects the function of the global namespace, which takes the fields one by
    // one. Zero codes, empty texts and a retry time of 0 all count as unset here, so the warning
    // code 7 is the one extra entry.
    const std::shared_ptr<const NSError> warned = ::VTMakeError(5, 0, "", 7, "", 0);
    EXPECT_EQ(Keys(*warned), (std::set<std::string>{NSLocalizedDescriptionKey, VTProtocolWarningCodeKey}));
    EXPECT_EQ(std::get<std::uint64_t>(warned->userInfo().at(VTProtocolWarningCodeKey)), 7u);

    // The protocol's 486 goes into the user info and does not become the error's code, which is
    // mapped from the call error to 305.
    const std::shared_ptr<const NSError> call = VTMakeError(CallFailure(eCALL_ERROR_REJECTED, 486, "Busy Here"));
    EXPECT_EQ(call->code(), 305);
    EXPECT_EQ(Keys(*call), (std::set<std::string>{NSLocalizedDescriptionKey, VTProtocolErrorCodeKey,
                                                  VTProtocolErrorStringKey}));
    // A user failure is built from a reason alone, so the description is the sole key.
    const std::shared_ptr<const NSError> user = VTMakeError(CUserFailure(CUserFailure::eINVALID_DATA_DIRECTORY));
    EXPECT_EQ(user->code(), 208);
    EXPECT_EQ(user->localizedDescription(), "The Client data directory is invalid.");
    EXPECT_EQ(Keys(*user), (std::set<std::string>{NSLocalizedDescriptionKey}));
}

// A call's failure carries the service's delay before a retry, in seconds.
TEST(VTMakeError, CallFailureWithARetryTime)
{
    // 404000 does not fit in 16 bits, so this also pins that the protocol code is not cut down on
    // its way into the user info.
    CallFailure failure(eCALL_ERROR_INVALID_PARAMETER, 404000, "Not found");
    failure.m_unSecondsUntilRetry = 2;
    const std::shared_ptr<const NSError> error = VTMakeError(failure);
    EXPECT_EQ(error->code(), VTErrorCodeInvalidParameter);
    EXPECT_EQ(std::get<std::int64_t>(error->userInfo().at(VTProtocolErrorCodeKey)), 404000);
    EXPECT_EQ(std::get<std::string>(error->userInfo().at(VTProtocolErrorStringKey)), "Not found");
    EXPECT_EQ(std::get<std::uint64_t>(error->userInfo().at(VTSecondsUntilRetryKey)), 2u);
}

// Every code a host can be given (each value of the three maps, and the library's own
// refusals) is named in the public header, and has a text of its own.
TEST(VTErrorCode, EveryCodeAHostCanReceiveIsNamed)
{
    // This list is kept by hand. When a map starts to yield a new code, its constant has to be
    // added here too, or the check on the reachable codes fails.
    const std::set<std::int64_t> named = {
        VTErrorCodeUnknown, VTErrorCodeNone, VTErrorCodeOperationFailed, VTErrorCodeInternalError,
        VTErrorCodeOperationInProgress, VTErrorCodeTimedOut, VTErrorCodeInvalidState, VTErrorCodeNotSupported,
        VTErrorCodeAuthenticationError, VTErrorCodeClientShutDown, VTErrorCodeCancelled, VTErrorCodeInvalidDomain,
        VTErrorCodeCellularCallInProgress, VTErrorCodeNotAuthorized, VTErrorCodeNoResponseFromFarEnd,
        VTErrorCodeNotAvailable, VTErrorCodeIncorrectPasscode, VTErrorCodeIncorrectPasscodeDisconnecting,
        VTErrorCodePendingApproval, VTErrorCodeLayoutNotAvailable, VTErrorCodeConferenceWebSocketFailed,
        VTErrorCodeConferenceCertificateFailed, VTErrorCodeConferenceFeatureNegotiationFailed,
        VTErrorCodeCertificateAuthenticationFailed, VTErrorCodeProxyCredentialsRejected, VTErrorCodePINTooShort,
        VTErrorCodeUnmuteNotApproved, VTErrorCodeCouldNotConnect, VTErrorCodeServerCertificateNotTrusted,
        VTErrorCodeNetworkError, VTErrorCodeServerNameNotRecognized, VTErrorCodeSSLFatalAlert,
        VTErrorCodeWiFiUnavailable, VTErrorCodeLocalNetworkNotSupported, VTErrorCodeProxyConnectionFailed,
        VTErrorCodeInvalidParameter, VTErrorCodeInvalidSIPDomain, VTErrorCodeInvalidSIPUserId,
        VTErrorCodeInvalidSIPAddressOfRecord, VTErrorCodeEmptySIPServerList, VTErrorCodeInvalidSIPServer,
        VTErrorCodeSIPUserExists, VTErrorCodeNoSIPCredentialProvider, VTErrorCodeInvalidDataDirectory,
        VTErrorCodeInvalidHTTPUserId, VTErrorCodeNoHTTPCredentialProvider, VTErrorCodeHTTPUserExists,
        VTErrorCodeUnsupportedConnectionPolicy, VTErrorCodeInvalidSessionRefreshTimeout,
        VTErrorCodeAllCiphersBlacklisted, VTErrorCodeNotRegistered, VTErrorCodeServerError,
        VTErrorCodeRegistrationEndedByServer, VTErrorCodeTooManyRegistrations, VTErrorCodeRejected, VTErrorCodeBusy,
        VTErrorCodeRedirected, VTErrorCodeCodecMismatch, VTErrorCodeUserNotFound, VTErrorCodeTemporarilyUnavailable,
        VTErrorCodeNoCallAppearance, VTErrorCodeLineReservationFailed, VTErrorCodeAnsweredElsewhere,
        VTErrorCodeInvalidConferenceAddress, VTErrorCodeServerTerminatedRequest,
        VTErrorCodeUserConfigurationUnavailable, VTErrorCodeOneTimePinNotOwner, VTErrorCodeOneTimePinOwner,
        VTErrorCodeParticipantIdRequired, VTErrorCodeCallTakenElsewhere, VTErrorCodeMediaNotCreated,
        VTErrorCodeMediaNotStarted, VTErrorCodeRemoteMediaNotProcessed, VTErrorCodeVideoAddDenied,
        VTErrorCodeServerIdentityInvalid, VTErrorCodeInvalidSIPDomainCertificate,
        VTErrorCodeServerCertificateChainRevoked, VTErrorCodeUnknownCertificateAuthority,
        VTErrorCodeCertificateValidationDenied, VTErrorCodeCorruptedClientIdentity,
        VTErrorCodeUnsupportedClientIdentity, VTErrorCodeClientIdentityNotSupplied, VTErrorCodeClientIdentityRevoked,
        VTErrorCodeClientIdentityExpired, VTErrorCodeClientIdentityStatusUnknown, VTErrorCodeSSLHandshakeFailed,
        VTErrorCodePrivateTrustStoreUnavailable, VTErrorCodeSpeakerMuted, VTErrorCodeHeadsetConnected,
        VTErrorCodeSignalGenerationFailed,
    };
    // Each loop below runs one step past the end of its map, to 15, 28 and 65. Those values give
    // -1, so the unknown code counts as reachable as well.
    std::set<std::int64_t> reachable;
    for (std::uint32_t reason = 0; reason <= 15; ++reason) {
        reachable.insert(VTErrorCodeForUserFailureReason(reason));
    }
    for (std::int64_t reason = 0; reason <= 28; ++reason) {
        reachable.insert(VTErrorCodeForRegistrationFailureReason(reason));
    }
    for (std::uint32_t code = 0; code <= 65; ++code) {
        reachable.insert(VTErrorCodeForCallErrorCode(code));
    }
    // First direction: whatever the maps yield must be in the list. The loop after it checks the
    // reverse, that whatever is listed can be yielded.
    for (const std::int64_t code : reachable) {
        EXPECT_EQ(named.count(code), 1U) << code << " can reach a host and is not named";
    }
    // The requests the library refuses itself, and a call that is over.
    const std::set<std::int64_t> own = {VTErrorCodeOperationInProgress, VTErrorCodeInvalidState,
                                        VTErrorCodeNotSupported, VTErrorCodeClientShutDown, VTErrorCodeCancelled};
    // A code passes by being in either set, so one that a map yields and the library also uses
    // itself is no conflict.
    for (const std::int64_t code : named) {
        EXPECT_TRUE(reachable.count(code) != 0 || own.count(code) != 0) << code << " is named and never given";
        // The unknown code is exempt because the fallback text is its proper text. A named code
        // without a text of its own would get that same fallback and fail here.
        EXPECT_TRUE(code == VTErrorCodeUnknown || VTErrorDescriptionForCode(code) != "An unknown error occurred.")
            << code;
    }
}

// Each map's ends, the value just outside, and its gap.
TEST(VTMakeError, NativeValuesMapToCodes)
{
    // Each row is map, native value, expected code. Registration 27 gives 739 and 28 is already
    // outside, giving -1. Call 28 also gives -1, although 27 gives 11 and 29 gives 13, so it is a
    // gap inside the map. Zero is not treated alike: it gives 8 for user, -1 for registration and
    // 0 for call.
    const std::vector<std::tuple<const char*, std::int64_t, std::int64_t>> cases = {
        {"user", 0, 8},           {"user", 1, 206},         {"user", 8, 208},        {"user", 14, 214},
        {"user", 15, -1},         {"registration", 0, -1},  {"registration", 1, 7}, {"registration", 3, 106},
        {"registration", 14, 705}, {"registration", 27, 739}, {"registration", 28, -1}, {"call", 0, 0},
        {"call", 1, 3},           {"call", 27, 11},         {"call", 28, -1},        {"call", 29, 13},
        {"call", 46, 734},        {"call", 56, 1400},       {"call", 64, 45},        {"call", 65, -1},
    };
    for (const auto& [map, value, code] : cases) {
        // As a std::string the name is compared by its characters; == on the const char* would
        // compare addresses.
        const std::string name = map;
        // A name that is neither user nor registration falls through to the call map, so a
        // misspelt row would be checked against the wrong map.
        const std::int64_t mapped = name == "user"           ? VTErrorCodeForUserFailureReason(value)
                                    : name == "registration" ? VTErrorCodeForRegistrationFailureReason(value)
                                                             : VTErrorCodeForCallErrorCode(value);
        EXPECT_EQ(mapped, code) << map << " " << value;
    }
}

TEST(VTErrorDescriptionForCode, TextsByCode)
{
    // 922 and 1008 share one text, while 620 differs in a small letter and has no full stop. The
    // comparison is exact, so tidying either text breaks the test.
    EXPECT_EQ(VTErrorDescriptionForCode(922), "Digest Authentication failed.");
    EXPECT_EQ(VTErrorDescriptionForCode(1008), "Digest Authentication failed.");
    EXPECT_EQ(VTErrorDescriptionForCode(620), "Digest authentication failed");
    // The space at the end is part of the text.
    EXPECT_EQ(VTErrorDescriptionForCode(650),
              "Request cannot be completed because there are no participants in the conversation. ");
    EXPECT_EQ(VTErrorDescriptionForCode(1801), VTErrorDescriptionForCode(1412));
    EXPECT_EQ(VTErrorDescriptionForCode(1810), VTErrorDescriptionForCode(1411));
    // The fallback covers negative codes, a code such as 12 that lies between the named 11 and 13,
    // and very large ones.
    for (const std::int64_t code : {-1LL, -5LL, 12LL, 303LL, 1812LL, 100000LL}) {
        EXPECT_EQ(VTErrorDescriptionForCode(code), "An unknown error occurred.") << code;
    }
}

TEST(VTErrorDescriptionForCode, LookedUpTextsComeFromTheBundleWhenTranslated)
{
    // The English text doubles as the lookup key, and it is returned unchanged as long as the
    // bundle has no translation for it.
    const std::string english = "Client is used in a local network which is currently not supported";
    EXPECT_EQ(VTErrorDescriptionForCode(106), english);
    const auto bundle = platform::foundation::NSBundle::mainBundle();
    // Both texts get a translation, but just the one for code 106 is looked up. Code 700 shows
    // that a matching entry in the bundle is not enough by itself.
    bundle->setLocalizedStrings("Localizable", {{english, "Lokales Netz nicht unterstützt"},
                                                {"Certificate untrusted", "Zertifikat nicht vertrauenswürdig"}});
    EXPECT_EQ(VTErrorDescriptionForCode(106), "Lokales Netz nicht unterstützt");
    // Texts that are not looked up stay English.
    EXPECT_EQ(VTErrorDescriptionForCode(700), "Certificate untrusted");
    // Without this reset, later tests in the same process would get the German text for code 106.
    // A failed EXPECT does not end the test, so this line is still reached after one.
    bundle->setLocalizedStrings("Localizable", {});
}

// The table's shape, from the code alone: one entry per code in ascending order, texts
// kept byte for byte, every agent-service code with a text of its own.
TEST(VTErrorTexts, OneEntryPerCodeInOrder)
{
    // With an empty table the loop below would pass without checking a single entry, so the test
    // stops here.
    ASSERT_GT(kVTErrorTextCount, 0u);
    std::set<std::string> agentTexts;
    std::size_t lookedUp = 0;
    for (std::size_t i = 0; i < kVTErrorTextCount; ++i) {
        const VTErrorText& entry = kVTErrorTexts[i];
        if (i > 0) {
            // Strictly less rules out duplicate codes as well as wrong order.
            EXPECT_LT(kVTErrorTexts[i - 1].code, entry.code) << "entry " << i;
        }
        // Has to end the test on null, because building a std::string from a null pointer on the
        // next line is undefined.
        ASSERT_NE(entry.text, nullptr);
        EXPECT_FALSE(std::string(entry.text).empty()) << entry.code;
        // Compares addresses: the lookup must return the table's own entry, not one that merely
        // has the same content.
        EXPECT_EQ(FindVTErrorText(entry.code), &entry);
        lookedUp += entry.lookedUp ? 1 : 0;
        // 1700 to 1800 inclusive is 101 codes. The set reaches 101 texts only if each code is
        // present and no two of them share a text.
        if (entry.code >= 1700 && entry.code <= 1800) {
            agentTexts.insert(entry.text);
        }
    }
    EXPECT_EQ(agentTexts.size(), 101u);
    // Marking another entry for lookup, or unmarking one, means changing this number too.
    EXPECT_EQ(lookedUp, 22u);
    const std::string withBlank = FindVTErrorText(650)->text;
    EXPECT_EQ(withBlank.back(), ' ');
}

}  // namespace
}  // namespace vantorkit::objc
