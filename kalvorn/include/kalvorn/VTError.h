// The library's error domain: every failure that reaches the host is an NSError of
// VTErrorDomain whose code is a VTErrorCode and whose description is a fixed English
// text chosen by that code. Where the call service or the transport gave a cause, the
// user information carries it: the service's error code (or the HTTP status) under
// VTProtocolErrorCodeKey, its text (or the transport's) under VTProtocolErrorStringKey,
// and the seconds the service asks to wait before trying again under VTSecondsUntilRetryKey
// (the service gives milliseconds; they are rounded up to whole seconds).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSError.h"

extern const std::string VTErrorDomain;               // "com.norvane.vantorkit"
extern const std::string VTProtocolErrorCodeKey;      // "VTProtocolErrorCode"
extern const std::string VTProtocolErrorStringKey;    // "VTProtocolErrorString"
extern const std::string VTProtocolWarningCodeKey;    // "VTProtocolWarningCode"
extern const std::string VTProtocolWarningStringKey;  // "VTProtocolWarningString"
extern const std::string VTSecondsUntilRetryKey;      // "VTSecondsUntilRetry"

// The codes of VTErrorDomain a host can receive, by block. Each has the text that
// VTErrorDescriptionForCode gives (and localizedDescription() carries).
enum VTErrorCode : std::int64_t {
    VTErrorCodeUnknown = -1,  // "An unknown error occurred."

    // General.
    VTErrorCodeNone = 0,
    VTErrorCodeOperationFailed = 1,
    VTErrorCodeInternalError = 2,
    VTErrorCodeOperationInProgress = 3,  // a request of the same kind is still pending
    VTErrorCodeTimedOut = 4,
    VTErrorCodeInvalidState = 5,  // also: a request on a call that has ended or failed
    VTErrorCodeNotSupported = 6,
    VTErrorCodeAuthenticationError = 7,
    VTErrorCodeClientShutDown = 8,  // also: a request pending when the client shut down
    VTErrorCodeCancelled = 9,       // also: a request pending when its user was removed
    VTErrorCodeInvalidDomain = 10,
    VTErrorCodeCellularCallInProgress = 11,
    VTErrorCodeNotAuthorized = 13,  // the service refused the credentials (a wrong token)
    VTErrorCodeNoResponseFromFarEnd = 16,
    VTErrorCodeNotAvailable = 17,
    VTErrorCodeIncorrectPasscode = 18,
    VTErrorCodeIncorrectPasscodeDisconnecting = 19,
    VTErrorCodePendingApproval = 20,
    VTErrorCodeLayoutNotAvailable = 21,
    VTErrorCodeConferenceWebSocketFailed = 23,
    VTErrorCodeConferenceCertificateFailed = 24,
    VTErrorCodeConferenceFeatureNegotiationFailed = 25,
    VTErrorCodeCertificateAuthenticationFailed = 26,
    VTErrorCodeProxyCredentialsRejected = 39,
    VTErrorCodePINTooShort = 44,
    VTErrorCodeUnmuteNotApproved = 45,

    // Connection and proxy.
    VTErrorCodeCouldNotConnect = 100,
    VTErrorCodeServerCertificateNotTrusted = 101,
    VTErrorCodeNetworkError = 102,  // the service could not be reached or the connection was lost
    VTErrorCodeServerNameNotRecognized = 103,
    VTErrorCodeSSLFatalAlert = 104,
    VTErrorCodeWiFiUnavailable = 105,
    VTErrorCodeLocalNetworkNotSupported = 106,
    VTErrorCodeProxyConnectionFailed = 107,

    // Parameters and configuration.
    VTErrorCodeInvalidParameter = 200,  // also: a service URL that is not an https URL
    VTErrorCodeInvalidSIPDomain = 201,
    VTErrorCodeInvalidSIPUserId = 202,
    VTErrorCodeInvalidSIPAddressOfRecord = 203,
    VTErrorCodeEmptySIPServerList = 204,
    VTErrorCodeInvalidSIPServer = 205,
    VTErrorCodeSIPUserExists = 206,
    VTErrorCodeNoSIPCredentialProvider = 207,
    VTErrorCodeInvalidDataDirectory = 208,
    VTErrorCodeInvalidHTTPUserId = 209,
    VTErrorCodeNoHTTPCredentialProvider = 210,
    VTErrorCodeHTTPUserExists = 211,
    VTErrorCodeUnsupportedConnectionPolicy = 212,
    VTErrorCodeInvalidSessionRefreshTimeout = 213,
    VTErrorCodeAllCiphersBlacklisted = 214,

    // Identity, registration and call.
    VTErrorCodeNotRegistered = 300,
    VTErrorCodeServerError = 301,
    VTErrorCodeRegistrationEndedByServer = 302,
    VTErrorCodeTooManyRegistrations = 304,
    VTErrorCodeRejected = 305,
    VTErrorCodeBusy = 306,
    VTErrorCodeRedirected = 307,
    VTErrorCodeCodecMismatch = 308,
    VTErrorCodeUserNotFound = 309,
    VTErrorCodeTemporarilyUnavailable = 310,
    VTErrorCodeNoCallAppearance = 312,
    VTErrorCodeLineReservationFailed = 313,
    VTErrorCodeAnsweredElsewhere = 314,
    VTErrorCodeInvalidConferenceAddress = 317,
    VTErrorCodeServerTerminatedRequest = 318,
    VTErrorCodeUserConfigurationUnavailable = 319,
    VTErrorCodeOneTimePinNotOwner = 320,
    VTErrorCodeOneTimePinOwner = 321,
    VTErrorCodeParticipantIdRequired = 322,
    VTErrorCodeCallTakenElsewhere = 323,

    // Media.
    VTErrorCodeMediaNotCreated = 400,
    VTErrorCodeMediaNotStarted = 401,
    VTErrorCodeRemoteMediaNotProcessed = 402,
    VTErrorCodeVideoAddDenied = 403,

    // Certificates.
    VTErrorCodeServerIdentityInvalid = 705,
    VTErrorCodeInvalidSIPDomainCertificate = 714,
    VTErrorCodeServerCertificateChainRevoked = 718,
    VTErrorCodeUnknownCertificateAuthority = 730,
    VTErrorCodeCertificateValidationDenied = 731,
    VTErrorCodeCorruptedClientIdentity = 732,
    VTErrorCodeUnsupportedClientIdentity = 733,
    VTErrorCodeClientIdentityNotSupplied = 734,
    VTErrorCodeClientIdentityRevoked = 735,
    VTErrorCodeClientIdentityExpired = 736,
    VTErrorCodeClientIdentityStatusUnknown = 737,
    VTErrorCodeSSLHandshakeFailed = 738,
    VTErrorCodePrivateTrustStoreUnavailable = 739,

    // Acoustic detection.
    VTErrorCodeSpeakerMuted = 1400,
    VTErrorCodeHeadsetConnected = 1401,
    VTErrorCodeSignalGenerationFailed = 1402,
};

// An error of VTErrorDomain with the code and the user information below.
std::shared_ptr<const platform::foundation::NSError> VTMakeError(
    std::int64_t code, std::int32_t protocolErrorCode = 0, const std::string& protocolErrorText = std::string(),
    std::uint32_t protocolWarningCode = 0, const std::string& protocolWarningText = std::string(),
    std::uint32_t secondsUntilRetry = 0);

// The description under NSLocalizedDescriptionKey, always; each of the others only
// when it is not 0 or empty: the protocol error code (signed), its text, the warning
// code (unsigned), its text and the seconds until retry (unsigned).
platform::foundation::NSError::UserInfo VTMakeErrorUserInfo(std::int64_t code, std::int32_t protocolErrorCode,
                                                            const std::string& protocolErrorText,
                                                            std::uint32_t protocolWarningCode,
                                                            const std::string& protocolWarningText,
                                                            std::uint32_t secondsUntilRetry);

// The English text of the code ("An unknown error occurred." for a code without
// one); some texts are looked up in the main bundle's "Localizable" table first.
std::string VTErrorDescriptionForCode(std::int64_t code);
