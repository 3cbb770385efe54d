// The state machine that sequences one call's offer/answer exchanges: Idle (no
// exchange, no negotiated session), Offered (a local offer awaits its answer)
// and Established (an exchange completed). The offer/answer manager fires the
// events and implements the guards and actions. Core thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/statemap/StateMap.h"
#include "platform/pellumar/Channel.h"

namespace vantorkit {

class CSDPMessage;
class CSDPOfferAnswerManagerContext;

// The channels a call wants, handed to the audio, video and BFCP handlers.
struct CMediaPreferences {
    std::vector<media::CChannel> m_Audio;
    std::vector<media::CVideoChannel> m_Video;
    std::vector<media::CBFCPChannel> m_BFCP;
};

// The guards and actions the machine asks of its manager. Each guard writes the
// event's result and answers it.
class ISDPOfferAnswerActions {
public:
    virtual ~ISDPOfferAnswerActions() = default;

    virtual void ClearOfferAnswer() = 0;
    virtual bool IsReOfferPending() const = 0;
    virtual bool IsInitialOfferAvailable(const CMediaPreferences& preferences, bool& result) = 0;
    virtual bool IsReOfferGenerated(const CMediaPreferences& preferences, bool& result) = 0;
    virtual bool IsMultiVideoStreamReOfferGenerated(std::int32_t offerType, const CMediaPreferences& preferences,
                                                    bool& result) = 0;
    virtual bool AcceptOfferedSdp(const CMediaPreferences& preferences, bool initial, const CSDPMessage* message,
                                  bool& result) = 0;
    virtual bool IsOfferValid(const CSDPMessage* message, bool& result) = 0;
    virtual bool AnswerSdpAccepted(const CSDPMessage* message, bool& result) = 0;
    virtual bool ReAnswerSdpAccepted(const CSDPMessage* message, bool& result) = 0;
    virtual bool ProgressAnswerActivatesMedia(const CSDPMessage* message, bool& result) = 0;
};

class CSDPOfferAnswerManagerState : public statemap::State {
public:
    using statemap::State::State;

    virtual void Entry(CSDPOfferAnswerManagerContext&) const {}
    virtual void Exit(CSDPOfferAnswerManagerContext&) const {}
    // An event a state does not handle is ignored (the default).
    virtual void AcceptAnswer(CSDPOfferAnswerManagerContext&, const CSDPMessage*, bool&) const {}
    virtual void AcceptOffer(CSDPOfferAnswerManagerContext&, const CMediaPreferences&, const CSDPMessage*,
                             bool&) const
    {
    }
    virtual void AcceptProgressAnswer(CSDPOfferAnswerManagerContext&, const CSDPMessage*, bool&) const {}
    virtual void ConstructMultiVideoStreamOffer(CSDPOfferAnswerManagerContext&, std::int32_t, const CMediaPreferences&,
                                                bool&) const
    {
    }
    virtual void ConstructOffer(CSDPOfferAnswerManagerContext&, const CMediaPreferences&, bool&) const {}
    virtual void EndSdpSession(CSDPOfferAnswerManagerContext&) const {}
    virtual void ValidateOffer(CSDPOfferAnswerManagerContext&, const CSDPMessage*, bool&) const {}
};

namespace SDPStateMachine {

enum etStateId : int {
    eIDLE = 0,
    eOFFERED = 1,
    eESTABLISHED = 2,
};

// "SDPStateMachine::Idle", "SDPStateMachine::Offered", "SDPStateMachine::Established".
const CSDPOfferAnswerManagerState& Idle();
const CSDPOfferAnswerManagerState& Offered();
const CSDPOfferAnswerManagerState& Established();

}  // namespace SDPStateMachine

class CSDPOfferAnswerManagerContext : public statemap::FSMContext {
public:
    // Starts in Idle without running its entry action.
    explicit CSDPOfferAnswerManagerContext(ISDPOfferAnswerActions& owner);

    ISDPOfferAnswerActions& GetOwner() const { return m_Owner; }
    // The current state's id, or -1 while a transition runs.
    int GetStateId() const;
    const char* GetStateName() const;

    void AcceptAnswer(const CSDPMessage* message, bool& result);
    void AcceptOffer(const CMediaPreferences& preferences, const CSDPMessage* message, bool& result);
    void AcceptProgressAnswer(const CSDPMessage* message, bool& result);
    void ConstructMultiVideoStreamOffer(std::int32_t offerType, const CMediaPreferences& preferences, bool& result);
    void ConstructOffer(const CMediaPreferences& preferences, bool& result);
    void EndSdpSession();
    void ValidateOffer(const CSDPMessage* message, bool& result);

private:
    ISDPOfferAnswerActions& m_Owner;
};

}  // namespace vantorkit
