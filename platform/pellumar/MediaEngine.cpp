/*
 * Adapts the engine's own reference count to std::shared_ptr and implements the null engine, whose
 * count starts at 1, so whoever called Create still owes one Release however many retained
 * pointers come and go.
 */
#include "platform/pellumar/MediaEngine.h"

namespace vantorkit::media {

std::shared_ptr<IMediaEngine> RetainMediaEngine(IMediaEngine* engine)
{
    if (engine == nullptr) {
        return nullptr;
    }
    engine->AddRef();
    return std::shared_ptr<IMediaEngine>(engine, [](IMediaEngine* held) { held->Release(); });
}

IMediaEngine* CNullMediaEngine::Create() { return new CNullMediaEngine(); }

std::uint32_t CNullMediaEngine::AddRef() { return m_unReferences.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t CNullMediaEngine::Release()
{
    // fetch_sub answers the old count, hence the -1. The result stays in a local because no member
    // may be read after the delete.
    const std::uint32_t remaining = m_unReferences.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

void CNullMediaEngine::SetMediaEngineListener(IMediaEngineListener* listener) { m_pListener.store(listener); }

}  // namespace vantorkit::media
