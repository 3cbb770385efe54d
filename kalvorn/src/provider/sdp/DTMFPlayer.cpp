/*
 * Turns pressed keys into tone codes and passes them to the delegate first in, first out.
 * AddDigits fills the queue, and Play empties it when called by Start, by AddDigits while started,
 * or by the timer. An entry with a pause makes Play arm the timer and return; the timer's callback
 * then carries on.
 */
#include "provider/sdp/DTMFPlayer.h"

#include "base/ICoreFacilities.h"
#include "base/Timer.h"

namespace vantorkit {

std::uint32_t CDTMFPlayer::ToneCode(std::int32_t key)
{
    // Key 5 gives 16 + 5 = 21. The range test comes before the cast, so a negative key gives 0
    // too.
    return key >= eDTMF_0 && key <= eDTMF_D ? static_cast<std::uint32_t>(16 + key) : 0;
}

CDTMFPlayer::CDTMFPlayer(IDTMFPlayerDelegate* delegate, const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : m_pDelegate(delegate), m_pTimer(coreFacilities ? coreFacilities->CreateTimer("DTMF Player") : nullptr)
{
    if (m_pTimer) {
        m_pTimer->SetCallback([this] { Play(); });
    }
}

CDTMFPlayer::~CDTMFPlayer()
{
    if (m_pTimer && m_pTimer->IsRunning()) {
        m_pTimer->Stop();
    }
}

void CDTMFPlayer::AddDigits(const std::vector<etCallDTMFTones>& keys)
{
    for (etCallDTMFTones key : keys) {
        m_Queue.push_back({ToneCode(key), 0});
    }
    if (m_bStarted) {
        Play();
    }
}

void CDTMFPlayer::Start()
{
    if (!m_bStarted) {
        m_bStarted = true;
        Play();
    }
}

bool CDTMFPlayer::Stop()
{
    if (m_pTimer) {
        m_pTimer->Stop();
    }
    m_bStarted = false;
    return true;
}

void CDTMFPlayer::Play()
{
    if (m_pTimer && m_pTimer->IsRunning()) {
        return;
    }
    while (!m_Queue.empty()) {
        CEntry& head = m_Queue.front();
        if (head.m_unDelayMs != 0 && m_pTimer) {
            m_pTimer->SetTimeout(head.m_unDelayMs);
            m_pTimer->Start();
            // Cleared so that the next Play sends this tone instead of pausing again.
            head.m_unDelayMs = 0;
            return;
        }
        // Copied first, because pop_front ends the life of the entry that head refers to.
        const std::uint32_t toneCode = head.m_unToneCode;
        m_Queue.pop_front();
        if (m_pDelegate) {
            m_pDelegate->SendDTMF(toneCode);
        }
    }
}

}  // namespace vantorkit
