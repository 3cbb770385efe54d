// The media framework's engine: reference counted, with one listener that the
// engine tells, from any of its threads, when it has callbacks pending (the
// client then has the engine run them on its core thread), and the media
// sessions it runs: created (local ports reserved), started, modified and ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace vantorkit::media {

class CMediaSession;
class IAudioEngine;
class IVideoEngine;

class IMediaEngineListener {
public:
    virtual ~IMediaEngineListener() = default;
    // Any thread.
    virtual void OnMediaEngineCallbacksPending() = 0;
};

class IMediaEngine {
public:
    // Answer the new count; the last Release destroys the engine.
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    // Null clears the listener. The listener must stay valid until it is cleared.
    virtual void SetMediaEngineListener(IMediaEngineListener* listener) = 0;
    // Runs the pending callbacks on the calling thread.
    virtual void ProcessPendingCallbacks() = 0;

    // Media sessions, on the core thread. An engine that runs no media refuses them.
    // Create reserves local ports, which it writes into the session's address groups.
    virtual bool CreateSession(CMediaSession&) { return false; }
    // Video connections added to a created session; 0 when done.
    virtual std::int32_t AddVideo(CMediaSession&) { return -1; }
    virtual bool ModifySession(CMediaSession&) { return false; }
    virtual bool StartSession(CMediaSession&) { return false; }
    // With keepReservation the ports stay reserved for a later start.
    virtual bool EndSession(CMediaSession&, bool /*keepReservation*/) { return false; }
    // Null when the engine has no audio or no video.
    virtual IAudioEngine* GetAudioInterface() { return nullptr; }
    virtual IVideoEngine* GetVideoInterface() { return nullptr; }

protected:
    virtual ~IMediaEngine() = default;
};

// A shared pointer holding one reference on the engine; empty for a null engine.
std::shared_ptr<IMediaEngine> RetainMediaEngine(IMediaEngine* engine);

// An engine that runs no media and never has callbacks pending.
class CNullMediaEngine : public IMediaEngine {
public:
    // A new engine holding one reference for the caller.
    static IMediaEngine* Create();

    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    void SetMediaEngineListener(IMediaEngineListener* listener) override;
    void ProcessPendingCallbacks() override {}

    IMediaEngineListener* GetMediaEngineListener() const { return m_pListener.load(); }

private:
    CNullMediaEngine() = default;
    ~CNullMediaEngine() override = default;

    std::atomic<std::uint32_t> m_unReferences{1};
    std::atomic<IMediaEngineListener*> m_pListener{nullptr};
};

}  // namespace vantorkit::media
