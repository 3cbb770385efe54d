// The DTMF keys of a call, held until the call's media runs and then handed,
// in the order pressed, to the delegate that sends them as tones. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "provider/interface/call/CallDTMFTones.h"

namespace vantorkit {

class CTimer;
class ICoreFacilities;

class IDTMFPlayerDelegate {
public:
    virtual ~IDTMFPlayerDelegate() = default;
    // True when the tone was sent.
    virtual bool SendDTMF(std::uint32_t toneCode) = 0;
};

class CDTMFPlayer {
public:
    // The audio engine's tone code of a key: 16 to 31 for keys 0 to 15, 0 for 16 and above.
    static std::uint32_t ToneCode(std::int32_t key);

    CDTMFPlayer(IDTMFPlayerDelegate* delegate, const std::shared_ptr<ICoreFacilities>& coreFacilities);
    virtual ~CDTMFPlayer();
    CDTMFPlayer(const CDTMFPlayer&) = delete;
    CDTMFPlayer& operator=(const CDTMFPlayer&) = delete;

    // Queues the keys in order; sends them at once while started.
    void AddDigits(const std::vector<etCallDTMFTones>& keys);
    // Sends what is queued; a second Start does nothing.
    void Start();
    // Keys queued from now on wait for the next Start; the timer's answer.
    bool Stop();
    bool IsStarted() const { return m_bStarted; }
    std::size_t GetQueuedCount() const { return m_Queue.size(); }

private:
    struct CEntry {
        std::uint32_t m_unToneCode;
        std::uint32_t m_unDelayMs;  // a pause before the tone; keys are sent back to back (0)
    };

    void Play();

    IDTMFPlayerDelegate* m_pDelegate;
    std::deque<CEntry> m_Queue;
    std::unique_ptr<CTimer> m_pTimer;
    bool m_bStarted = false;
};

}  // namespace vantorkit
