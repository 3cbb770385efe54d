// The video part of a call's offer/answer negotiation: the engine's formats in
// offers by bandwidth tier; one codec per video line in answers with the H.264
// and H.263 parameters of both sides adjusted; bandwidth and directions; the
// call's video channels. For calls with multiple video streams it also keeps
// the best video the call could have, the session mid-call offers are made
// from, the receive streams the engine can decode and the layers of the
// scalable transmit stream. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/pellumar/Channel.h"
#include "platform/pellumar/MediaDetails.h"
#include "platform/pellumar/MediaSession.h"
#include "platform/pellumar/VideoEngine.h"
#include "provider/sdp/SDPDynamicPayloadValidatorHelper.h"

namespace vantorkit {

// Forward declarations are enough for these types because the header holds them only through
// pointers and shared_ptr. Code that calls into them has to include their own headers.
class CBandwidthReceiveManagerVTK;
class CBandwidthSendManagerVTK;
class CSDPMediaAddressGroupHandler;
class INetworkConnectivityUtils;

// Ownership differs by member. The channel list, the maximum capability session and the pending
// multi-stream session are the handler's own values; the network and bandwidth objects are shared;
// the exchanged session and the group handler are plain pointers to the caller's objects. No
// member is a lock or an atomic, so a call from a second thread could see half-updated state.
class CSDPVideoHandler {
public:
    // Largest signed 32-bit value, so a minimum taken with a real limit yields the real limit:
    // min(kNoLimit, 1500) is 1500. It also fits the unsigned kbit/s values used elsewhere in the
    // class without changing.
    static constexpr std::int32_t kNoLimit = 2147483647;

    // What SetVideoChannels found.
    enum etVideoChannelsChange : std::uint8_t {
        // SetVideoChannels hands these back as a plain std::uint8_t. Each is an outcome of its
        // own, 3 not being 1 and 2 together, so compare for equality and do not test bits.
        eVIDEO_CHANNELS_UNCHANGED = 0,
        eVIDEO_CHANNELS_CHANGED = 1,
        eVIDEO_CHANNELS_REPLACED_OR_STOPPED = 2,
        eVIDEO_CHANNELS_VIDEO_ADDED = 3,
    };

    // The engine (may be null) is held while the handler lives; the sessions and
    // the group handler belong to the caller and outlive the handler.
    CSDPVideoHandler(media::IVideoEngine* videoEngine, std::uint32_t callId, media::CMediaSession* exchangedSession,
                     media::CMediaSession* pendingOfferSession, std::uint32_t anyNetworkBandwidthLimitKbps,
                     std::uint32_t cellularBandwidthLimitKbps, std::uint32_t configuredResolutionLevel,
                     std::shared_ptr<INetworkConnectivityUtils> networkConnectivityMonitor,
                     std::shared_ptr<CBandwidthSendManagerVTK> sendManager,
                     std::shared_ptr<CBandwidthReceiveManagerVTK> receiveManager,
                     CSDPMediaAddressGroupHandler* addressGroupHandler);
    ~CSDPVideoHandler();
    // The engine is a plain pointer that is held for the handler's lifetime. A memberwise copy
    // would repeat the pointer without a hold of its own, so copying is ruled out.
    CSDPVideoHandler(const CSDPVideoHandler&) = delete;
    CSDPVideoHandler& operator=(const CSDPVideoHandler&) = delete;

    // Offer (filter false): the engine's formats; answer (filter true): one codec per line.
    bool SetLocalCapabilities(media::CMediaSession& session, bool filterByRemoteCapabilities,
                              bool selectCodecBasedOnCallerPreferences);
    bool AssociateVideoConnectionsWithVideoChannels(media::CMediaSession& session,
                                                    bool selectCodecBasedOnCallerPreferences);
    // Each channel's video line set up (made when missing) for an offer or an answer.
    bool UpdateVideoConnectionsFromVideoChannels(media::CMediaSession& session, bool filterByRemoteCapabilities,
                                                 bool selectCodecBasedOnCallerPreferences);
    void SetMediaStatusAndDirectionForAnswer(media::CMediaSession& session);
    void SetMediaDirectionForOffer(media::CMediaSession& session);
    std::uint8_t SetVideoChannels(const std::vector<media::CVideoChannel>& channels, bool localUserWantsVideo);
    // Refers to the handler's own list, not a copy. Pointers and iterators into it can dangle once
    // the list is changed, so copy the channels first if they are needed across such a call.
    const std::vector<media::CVideoChannel>& GetVideoChannels() const { return m_VideoChannels; }
    void CopyVideoEngineCapabilities(media::CMediaSession& session, bool keepVideoWithoutChannels);
    // The listener comes as a weak pointer, so passing it on does not keep it alive; whoever uses
    // it has to lock it and cope with an empty result. The exchanged session is read only, and
    // changes go to the offered one.
    void UpdateVideoChannelsInIncomingOffer(media::CMediaSession& offered, const media::CMediaSession& exchanged,
                                            const std::weak_ptr<media::IKeyFrameRequestListener>& keyFrameListener);
    void UpdateVideoChannelsWithNegotiatedInfo(media::CMediaSession& negotiated);
    void CopyStateInformation(media::CMediaSession& from, media::CMediaSession& to, bool withChannel);
    void CopyDesiredStateInformation(media::CMediaSession& from, media::CMediaSession& to);
    void DeleteVideoChannels();
    bool SendVideoKeyFrame();
    std::vector<media::CVideoDetails> GetVideoDetails();
    // There is no return value to tell whether anything was filled in, so pass a details object
    // whose initial state can be told apart from a result.
    void GetPresentationVideoDetails(media::CVideoDetails& details);
    void CacheVideoDetails();
    void ResetIndeterminateConnections(media::CMediaSession& session);
    bool IsIndeterminateConnection(std::int32_t index) const;
    // 0 to 3: lowest to highest resolution.
    void SetVideoResolutionPreference(std::uint32_t preference);

    // Configured limit in kbit/s: the network's limit capped by the resolution level.
    std::uint32_t GetVideoBandwidthLimitKbps() const;
    // The engine tier (1 to 7) of a bandwidth limit.
    static std::int32_t GetTierForBandwidth(std::uint32_t limitKbps);
    // The cap of a resolution level in kbit/s; kNoLimit for no cap.
    static std::int32_t GetResolutionLevelCap(std::uint32_t level);
    // The handler is left unchanged, but the connection is taken by non-const reference, so this
    // cannot be called on a line reached through a const session.
    std::uint32_t GetNegotiatedBandwidthKbps(media::CVideoConnection& connection) const;
    // Only stores the number, as does the cellular setter. No session or channel is touched here,
    // so a new limit takes effect only when a bandwidth is next worked out from it.
    void SetAnyNetworkBandwidthLimit(std::uint32_t kbps) { m_unAnyNetworkLimitKbps = kbps; }
    void SetCellularBandwidthLimit(std::uint32_t kbps) { m_unCellularLimitKbps = kbps; }
    std::uint32_t GetAnyNetworkBandwidthLimit() const { return m_unAnyNetworkLimitKbps; }
    std::uint32_t GetCellularBandwidthLimit() const { return m_unCellularLimitKbps; }

    // Multiple video streams.
    void SetVideoHandlerMode(bool multiStream) { m_bMSSMode = multiStream; }
    bool GetVideoHandlerMode() const { return m_bMSSMode; }
    // Replaces the whole list and merges nothing; an empty vector clears the earlier preferences.
    void SetReceiveVideoResolutionPreferences(const std::vector<std::int32_t>& preferences)
    {
        m_ReceivePreferences = preferences;
    }
    bool GetVideoRestrictionState();
    bool ProcessNumberOfVideoParticipantsChange(std::uint32_t participants);
    media::CVideoConnection* AdjustH264SVCTransmitLayers(media::CMediaSession& session, std::uint32_t participants);
    void SetMSSNegotiatedVideoCapabilities(const media::CMediaSession& answered);
    // Hands out a mutable reference, so edits made by the caller act on the session itself. Take a
    // copy first if its state has to be kept.
    media::CMediaSession& GetPendingOfferSession(bool bumpVersion);
    bool CreateMidCallMSSMediaOfferBasedOnVideoChannelUpdates(media::CMediaSession& out,
                                                              const std::vector<media::CVideoChannel>& channels,
                                                              bool& streamEnabled);
    std::vector<media::CMSSReceiveVideoCapability> GetMSSReceiveVideoCapabilities() const;
    media::CMSSReceiveVideoCapability GetMSSReceiveVideoCapabilityN(
        std::int32_t n, const std::vector<media::CMSSReceiveVideoCapability>& capabilities) const;
    // The resolution is passed by reference and can be changed by the call, so keep a copy if the
    // earlier value is still needed.
    bool UpdateMSSVideoConnectionBasedOnMaxCapability(media::CVideoConnection& connection, std::int32_t& resolution,
                                                      const media::CMSSReceiveVideoCapability& capability);
    // Although const on the handler, this yields a mutable connection, so a caller holding a const
    // handler can still alter the line it finds.
    media::CVideoConnection* GetMaxPotentialVideoConnectionByChannelId(std::int32_t channelId) const;
    void RestoreSVCOperationPoints(media::CMediaSession& session);
    // The session exists from construction on, so the reference alone does not show whether it was
    // ever filled. Check IsMaxCapabilityPresent first; the flag starts as false.
    const media::CMediaSession& GetMaxCapabilitySession() const { return m_MaxCapabilitySession; }
    bool IsMaxCapabilityPresent() const { return m_bMaxCapabilityPresent; }
    // Zero until a participant count has been stored, so zero does not by itself mean that a count
    // was received.
    std::uint32_t GetNumberOfVideoParticipants() const { return m_unVideoParticipants; }

private:
    using FormatPtr = std::unique_ptr<media::CMediaFormat>;

    bool IsCellular() const;
    bool IsMultiStream(const media::CMediaSession& session) const;
    media::CMediaCapabilities GetEngineVideoCapabilities(std::int32_t lineIndex, std::int32_t mediaType);
    void RestorePayloadCodesOrder(const media::CMediaCapabilities& engine, media::CMediaCapabilities& result) const;
    void GetLocalVideoFormatForSDPOffer(media::CVideoConnection& connection, bool multiStream);
    // Local and remote are references to the caller's owning pointers, which lets the method hand
    // over formats that the caller then owns. They form a pair: the local format and the remote
    // one it was matched with.
    bool GetLocalVideoFormatForSDPAnswerBasedOnCallerPreferences(media::CMediaSession& session,
                                                                 media::CVideoConnection& connection,
                                                                 FormatPtr& local, FormatPtr& remote,
                                                                 bool multiStream, bool ignorePreferences);
    bool GetMSSTransmitFormats(media::CVideoConnection& connection, FormatPtr& local, FormatPtr& remote);
    // The candidates are plain pointers that own nothing, so the formats behind them have to stay
    // in place for the whole call. The chosen formats come back through the owning pointers
    // instead.
    bool GetMSSReceiveFormats(media::CMediaSession& session, media::CVideoConnection& connection,
                              const std::vector<const media::CMediaFormat*>& candidates, FormatPtr& local,
                              FormatPtr& remote, bool ignorePreferences);
    bool GetLocalVideoFormatForSDPAnswerBasedOnCalleePreferences(media::CVideoConnection& connection,
                                                                 FormatPtr& local, FormatPtr& remote);
    // Both formats are const, so the adjusted parameters can only be written to the connection.
    void AdjustLocalVideoFormatBasedOnRemoteFormat(media::CVideoConnection& connection,
                                                   const media::CMediaFormat* local,
                                                   const media::CMediaFormat* remote);
    bool SetLocalVideoConnectionCapabilities(media::CMediaSession& session, media::CVideoConnection& connection,
                                             bool filterByRemoteCapabilities,
                                             bool selectCodecBasedOnCallerPreferences, bool multiStream,
                                             bool maxCapability);
    void AddMaxCapabilityCopies(media::CMediaSession& session, const media::CVideoConnection& before,
                                media::CVideoConnection& connection, bool selectCodecBasedOnCallerPreferences);
    void AddDisabledVideoConnections(media::CMediaSession& session);
    void AddIndeterminateConnectionIndex(std::int32_t index);
    void DisableConnectionAndChannel(media::CVideoConnection& connection, std::int32_t reason);
    void SetBandwidth(media::CVideoConnection& connection, bool forAnswer);
    std::uint32_t GetPresentationVideoBandwidthUpperLimit() const;
    void FillVideoDetails(const media::CVideoChannel& channel, media::CVideoDetails& details);
    // The copy for each pair of video lines at one position; false (logged) when the counts differ.
    bool ForEachVideoLinePair(const char* operation, const std::vector<media::CVideoConnection*>& sources,
                              const std::vector<media::CVideoConnection*>& targets,
                              const std::function<void(media::CVideoConnection*, media::CVideoConnection*)>& copy);

    // May be null, so check it before each use. A plain pointer neither takes nor drops a hold by
    // itself, so both have to be done explicitly over the handler's lifetime.
    media::IVideoEngine* m_pVideoEngine;
    std::uint32_t m_unCallId;
    std::int32_t m_nDetailsCached = 0;
    std::vector<media::CVideoDetails> m_CachedDetails;
    std::vector<media::CVideoChannel> m_VideoChannels;
    // Points to the caller's session, so changes made there are seen here at once. The handler
    // must not delete it.
    media::CMediaSession* m_pExchangedSession;
    std::vector<std::int32_t> m_IndeterminateIndices;
    // Held by value and therefore never null; m_bMaxCapabilityPresent tells a filled session from
    // the initial one, and the two have to be changed together.
    media::CMediaSession m_MaxCapabilitySession;
    bool m_bMaxCapabilityPresent = false;
    media::CMediaSession m_PendingMSSSession;
    bool m_bMSSNegotiated = false;
    // This and the next three members have no default initialiser, so the constructor has to set
    // each one; reading an unset one would give an indeterminate value.
    std::uint32_t m_unAnyNetworkLimitKbps;
    std::uint32_t m_unCellularLimitKbps;
    std::uint32_t m_unConfiguredLevel;
    // Kept apart from the configured level, so that a changed preference need not overwrite what
    // was configured.
    std::uint32_t m_unPreferredLevel;
    std::shared_ptr<INetworkConnectivityUtils> m_pNetworkConnectivityMonitor;
    std::vector<std::int32_t> m_ReceivePreferences;
    // Starts as false, so the handler is in single-stream mode until SetVideoHandlerMode is called
    // with true.
    bool m_bMSSMode = false;
    std::shared_ptr<CBandwidthSendManagerVTK> m_pSendManager;
    std::shared_ptr<CBandwidthReceiveManagerVTK> m_pReceiveManager;
    // Held by value, which is why its header is included above while the bandwidth managers are
    // only forward declared.
    CSDPDynamicPayloadValidatorHelper m_PayloadValidator;
    std::vector<media::CMSSReceiveVideoCapability> m_LastReceiveCapabilities;
    std::uint32_t m_unVideoParticipants = 0;
    // Belongs to the caller, who has to keep it alive longer than the handler.
    CSDPMediaAddressGroupHandler* m_pAddressGroupHandler;
};

}  // namespace vantorkit
