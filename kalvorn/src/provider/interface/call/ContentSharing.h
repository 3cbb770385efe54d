// The content-sharing object of a call: it runs BFCP floor control and the
// presentation stream beside the call's main video. The call session hands it the
// negotiated media and the content channel's video sink, and hears its requests
// and events as its delegate. No object of this kind exists in this system; the
// session's side is complete so that one can be supplied.
#pragma once

#include <cstdint>
#include <memory>

namespace vantorkit {

namespace media {
class CMediaSession;
class IVideoSink;
struct CVideoDetails;
}  // namespace media

// What the content-sharing object asks of its call, on the core thread.
class IVideoBasedContentSharingDelegate {
public:
    virtual ~IVideoBasedContentSharingDelegate() = default;
    virtual void OnBFCPSessionStarted() = 0;
    virtual void OnBFCPSessionFailed() = 0;
    virtual void OnBFCPSessionEnded() = 0;
    // The object wants a content video channel negotiated.
    virtual void OnContentChannelRequested() = 0;
    virtual bool IsContentChannelAvailable() = 0;
    // The value comes back with OnContentSharingRequestProcessed.
    virtual void OnContentSharingRequest(std::int32_t nValue) = 0;
    virtual void OnContentSharingStarted() = 0;
    virtual bool IsConferenceCall() = 0;
    virtual bool IsContentVideoDisabledRemotely() = 0;
    virtual bool IsBFCPDisabledLocally() = 0;
    virtual bool IsBFCPDisabledRemotely() = 0;
};

// What the call session asks of the object, on the core thread.
class IProviderContentSharing {
public:
    virtual ~IProviderContentSharing() = default;
    virtual void StartConnectionPolling(media::CMediaSession& session) = 0;
    virtual void StopContentSharing() = 0;
    virtual void OnCallHolding() = 0;
    virtual void OnCallResumed() = 0;
    virtual void OnContentChannelAvailable() = 0;
    virtual void SetContentVideoSink(media::IVideoSink* sink) = 0;
    virtual void SetMediaSession(media::CMediaSession& session) = 0;
    // The engine's description of the presentation stream for a content-sharing request.
    virtual void OnContentSharingRequestProcessed(const media::CVideoDetails& request, std::int32_t nValue) = 0;
    virtual bool IsConnectionPollingInitiated() = 0;
    virtual bool IsBFCPSessionEstablished() = 0;
    virtual void SetDelegate(const std::shared_ptr<IVideoBasedContentSharingDelegate>& delegate) = 0;
};

}  // namespace vantorkit
