// The vocabulary of the call service's JSON documents: member names, media
// types and the other fixed texts of the protocol. Documents name their
// members only through these constants.
#pragma once

namespace vantorkit::httpkeys {

// The service-adapter application name carried in "application" members.
inline constexpr char kRMX[] = "RMX";

// These constants are char arrays, so == between two of them compares addresses, not text; one
// side has to be a std::string. GetElement, GetElements and AppendElement take the key as a
// std::string, so a constant converts on the call.
inline constexpr char kAction[] = "action";
inline constexpr char kActionDetails[] = "actionDetails";
inline constexpr char kAdditionalData[] = "additionalData";
inline constexpr char kAdditionalResources[] = "additionalResources";
inline constexpr char kAudioChannel[] = "audioChannel";
inline constexpr char kAlias[] = "alias";
inline constexpr char kAllowed[] = "allowed";
inline constexpr char kNorvaneAsserted[] = "norvaneAsserted";
inline constexpr char kAlertType[] = "alertType";
inline constexpr char kApplication[] = "application";
inline constexpr char kApplications[] = "applications";
inline constexpr char kBandwidth[] = "bandwidth";
inline constexpr char kCallId[] = "callId";
inline constexpr char kCallInfo[] = "callInfo";
// Both time stamp members write "TimeStamp" with a capital S. JSON member names are
// case-sensitive, so the spelling here has to match the document letter for letter.
inline constexpr char kCallEstablishedTimeStamp[] = "callEstablishedTimeStamp";
inline constexpr char kCallHeldTimeStamp[] = "callHeldTimeStamp";
inline constexpr char kCalls[] = "calls";
inline constexpr char kCapabilities[] = "capabilities";
inline constexpr char kCallIgnored[] = "callIgnored";
inline constexpr char kCallerIdentityPrivate[] = "callerIdentityPrivate";
inline constexpr char kConferenceId[] = "conferenceId";
// Ends in a capital "ID", while callId, conferenceId and channelId end in "Id".
inline constexpr char kKxLineID[] = "kxLineID";
inline constexpr char kCreationTime[] = "creationTime";
inline constexpr char kChannelId[] = "channelId";
inline constexpr char kClients[] = "clients";
// "URL" is in capitals here but written "Url" in tdlpUrl and webCollaborationUrl, so the spelling
// of one cannot be inferred from another.
inline constexpr char kCommandURL[] = "commandURL";
inline constexpr char kContainerResources[] = "containerResources";
inline constexpr char kContents[] = "contents";
inline constexpr char kConference[] = "conference";
inline constexpr char kConferenceData[] = "conferenceData";
inline constexpr char kContextId[] = "contextId";
// The k prefix lets a constant carry a text that is a C++ keyword; delete, private and register
// could not be identifiers by themselves.
inline constexpr char kDelete[] = "delete";
inline constexpr char kDenialReason[] = "denialReason";
inline constexpr char kDesiredBandwidth[] = "desiredBandwidth";
inline constexpr char kDisplayMsg[] = "displayMsg";
inline constexpr char kDirection[] = "direction";
inline constexpr char kEarlyMedia[] = "earlyMedia";
inline constexpr char kEmpty[] = "empty";
// The same identifier exists in httpmediatypes, where it holds a media type. kCalls, kClients,
// kParticipants, kResources and kServices are doubled in the same way, so code that imports both
// namespaces with using directives has to qualify these six names.
inline constexpr char kError[] = "error";
inline constexpr char kErrorCode[] = "errorCode";
inline constexpr char kErrorMsg[] = "errorMsg";
inline constexpr char kExtendedData[] = "extendedData";
inline constexpr char kFailed[] = "failed";
inline constexpr char kForceIceRestart[] = "forceIceRestart";
inline constexpr char kGet[] = "get";
inline constexpr char kGsid[] = "gsid";
inline constexpr char kHref[] = "href";
inline constexpr char kHoldCapability[] = "holdCapability";
inline constexpr char kIncoming[] = "incoming";
inline constexpr char kIsForceRouting[] = "isForceRouting";
inline constexpr char kLumotoken[] = "lumotoken";
inline constexpr char kLastModifiedDate[] = "lastModifiedDate";
inline constexpr char kMediaServiceType[] = "mediaServiceType";
inline constexpr char kMessageCategory[] = "messageCategory";
inline constexpr char kMessageData[] = "messageData";
inline constexpr char kMessageDataType[] = "messageDataType";
inline constexpr char kMessageType[] = "messageType";
inline constexpr char kMeetingToken[] = "meetingToken";
inline constexpr char kMeetingId[] = "meetingId";
inline constexpr char kMeetingPasscode[] = "meetingPasscode";
inline constexpr char kMethod[] = "method";
inline constexpr char kMissed[] = "missed";
inline constexpr char kMode[] = "mode";
inline constexpr char kName[] = "name";
inline constexpr char kOtt[] = "ott";
inline constexpr char kParticipantId[] = "participantId";
inline constexpr char kParticipants[] = "participants";
inline constexpr char kPingDelay[] = "pingDelay";
inline constexpr char kPrivate[] = "private";
inline constexpr char kRemoteDisplayName[] = "remoteDisplayName";
inline constexpr char kRemoteAddress[] = "remoteAddress";
inline constexpr char kReceivedDate[] = "receivedDate";
inline constexpr char kRemote[] = "remote";
inline constexpr char kRetryAfter[] = "retryAfter";
inline constexpr char kGivenName[] = "givenName";
// Written with a capital N, as if it were two words, to pair with givenName.
inline constexpr char kSurName[] = "surName";
// Four names share this stem: notification, notificationService, notifications and notify. They
// are separate members, so a key has to be compared whole and not by its beginning.
inline constexpr char kNotification[] = "notification";
inline constexpr char kNotificationService[] = "notificationService";
inline constexpr char kNotifications[] = "notifications";
inline constexpr char kNotify[] = "notify";
inline constexpr char kRecoveryToken[] = "recoveryToken";
inline constexpr char kReason[] = "reason";
inline constexpr char kRecommended[] = "recommended";
inline constexpr char kRefreshClient[] = "refreshClient";
inline constexpr char kRegister[] = "register";
inline constexpr char kRequestId[] = "requestId";
// Singular and plural are different members: resource and resources here, service and services
// further down. Mixing them up still compiles and shows only as a member that is not found.
inline constexpr char kResource[] = "resource";
inline constexpr char kResources[] = "resources";
inline constexpr char kResourceListRequest[] = "resourceListRequest";
inline constexpr char kResults[] = "results";
inline constexpr char kSdp[] = "sdp";
inline constexpr char kSdpOffer[] = "sdpOffer";
inline constexpr char kSdpType[] = "sdpType";
inline constexpr char kSearchDirectory[] = "searchDirectory";
inline constexpr char kSelf[] = "self";
inline constexpr char kSendDtmfCapability[] = "sendDtmfCapability";
inline constexpr char kService[] = "service";
inline constexpr char kServiceAvailable[] = "serviceAvailable";
inline constexpr char kServiceReference[] = "serviceReference";
inline constexpr char kServices[] = "services";
inline constexpr char kSessionManagement[] = "sessionManagement";
inline constexpr char kSse[] = "sse";
inline constexpr char kState[] = "state";
inline constexpr char kStatus[] = "status";
inline constexpr char kSubscribe[] = "subscribe";
inline constexpr char kSuccessful[] = "successful";
inline constexpr char kSubject[] = "subject";
inline constexpr char kSubType[] = "subType";
inline constexpr char kTargetCallId[] = "targetCallId";
inline constexpr char kTargetRemoteAddress[] = "targetRemoteAddress";
inline constexpr char kTerminateClient[] = "terminateClient";
inline constexpr char kTimeout[] = "timeout";
inline constexpr char kTdlp[] = "tdlp";
inline constexpr char kTdlpUrl[] = "tdlpUrl";
// The service spells this member without the second "n".
inline constexpr char kUpdateVideoChanelsCapability[] = "updateVideoChanelsCapability";
// The h is lower case because "unhold" counts as one word; holdCapability is a separate member.
inline constexpr char kUnholdCapability[] = "unholdCapability";
inline constexpr char kUserAgentCalling[] = "userAgentCalling";
// All lower case, unlike givenName and surName.
inline constexpr char kUsername[] = "username";
inline constexpr char kUsers[] = "users";
inline constexpr char kUserToUserData[] = "userToUserData";
// The abbreviation keeps its capitals inside the camel-case name, as RTC does in webRTCAbleRemote.
inline constexpr char kUseDLXAsMediaGateway[] = "useDLXAsMediaGateway";
inline constexpr char kVideo[] = "video";
inline constexpr char kVideoChannels[] = "videoChannels";
inline constexpr char kValue[] = "value";
inline constexpr char kVersion[] = "version";
inline constexpr char kVideoBandwidth[] = "videoBandwidth";
// Lower case throughout, while webCollaboration has a capital C.
inline constexpr char kWebsocket[] = "websocket";
inline constexpr char kWebCollaboration[] = "webCollaboration";
inline constexpr char kWebCollaborationUrl[] = "webCollaborationUrl";
inline constexpr char kWebRTCAbleRemote[] = "webRTCAbleRemote";
inline constexpr char kClientManagement[] = "clientManagement";

}  // namespace vantorkit::httpkeys

namespace vantorkit::httpmediatypes {

// The version is part of the text, so an exact comparison accepts v1 only; a v2 document would
// need a constant of its own. The two notification types have no "rmx" segment, unlike the other
// vendor types below.
inline constexpr char kNotificationCommand[] = "application/vnd.norvane.notification.command.v1+json";
inline constexpr char kNotificationResult[] = "application/vnd.norvane.notification.result.v1+json";
// The media type of an error document, not the "error" member name that httpkeys::kError holds.
inline constexpr char kError[] = "application/vnd.norvane.rmx.error.v1+json";
inline constexpr char kCallAction[] = "application/vnd.norvane.rmx.callaction.v1+json";
inline constexpr char kCallCapabilities[] = "application/vnd.norvane.rmx.callcapabilities.v1+json";
inline constexpr char kCallPreferences[] = "application/vnd.norvane.rmx.callpreferences.v1+json";
// Compare the whole type, not its beginning: "application/vnd.norvane.rmx.call" also starts the
// callaction, callcapabilities, callpreferences and calls types.
inline constexpr char kCall[] = "application/vnd.norvane.rmx.call.v1+json";
inline constexpr char kCalls[] = "application/vnd.norvane.rmx.calls.v1+json";
inline constexpr char kClient[] = "application/vnd.norvane.rmx.client.v1+json";
inline constexpr char kClients[] = "application/vnd.norvane.rmx.clients.v1+json";
inline constexpr char kParticipant[] = "application/vnd.norvane.rmx.participant.v1+json";
inline constexpr char kParticipants[] = "application/vnd.norvane.rmx.participants.v1+json";
inline constexpr char kResources[] = "application/vnd.norvane.rmx.resources.v1+json";
inline constexpr char kServices[] = "application/vnd.norvane.rmx.services.v1+json";
inline constexpr char kUser[] = "application/vnd.norvane.rmx.user.v1+json";

// The standard media type of a server-sent event stream. It is not a JSON type: the body is a
// series of text events rather than one document.
inline constexpr char kEventStream[] = "text/event-stream";
inline constexpr char kApplicationJSON[] = "application/json";
// The structured suffix that marks a vendor type as JSON. "application/json" does not end in it,
// because a slash stands before "json" there, so a test for JSON needs both constants. A
// Content-Type may also carry parameters, as in "application/json; charset=utf-8", and then the
// header's end is not the type's end.
inline constexpr char kJSONSuffix[] = "+json";

}  // namespace vantorkit::httpmediatypes

namespace vantorkit::httpchannel {

// Server-sent event types of the fallback channel.
inline constexpr char kSSEEventNotification[] = "QHFNotification";
// Event type names are case-sensitive, so "ping" would not match.
inline constexpr char kSSEEventPing[] = "Ping";

// Channel message types (the envelope's one member name).
inline constexpr char kMessageError[] = "error";
inline constexpr char kMessageDiscovery[] = "discovery";
// The same text as httpkeys::kNotification, in another role: here it names the kind of a channel
// message, there a member inside a document. kMessageError, kMessageNotify and kMessageSubscribe
// also have a twin in httpkeys, so changing one side leaves the other as it was.
inline constexpr char kMessageNotification[] = "notification";
inline constexpr char kMessageNotify[] = "notify";
// Shares only its first letters with "notify", so neither text is a prefix of the other.
inline constexpr char kMessageNotified[] = "notified";
inline constexpr char kMessageSubscribe[] = "subscribe";
// Differs from "subscribe" by its last letter alone, so a prefix test for "subscribe" would take
// this message too; the name has to be compared in full.
inline constexpr char kMessageSubscribed[] = "subscribed";

// Notification services.
inline constexpr char kServiceTelephony[] = "telephony";
// A value that names a service, not a member name, which is why it stands here and not in
// httpkeys.
inline constexpr char kServicePresence[] = "presence";

}  // namespace vantorkit::httpchannel
