// What a VTClient keeps: the native client it made and its listener, the one VTUser of
// each native user, the delegate and its queue, and the user creations not answered yet;
// and what the library's own bridges call on it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "bindings/objc/Hidden.h"
#include "bindings/objc/internal/WeakDelegate.h"
#include "kalvorn/VTClient.h"

namespace vantorkit {
class CClient;
class IUser;
namespace objc {
class CClientListener;
}
}  // namespace vantorkit

struct VT_HIDDEN VTClient::Impl {
    // The one VTUser of a native user, made and announced to the delegate on the first
    // call; null for an empty pointer.
    static std::shared_ptr<VTUser> addNativeUser(VTClient& client, const std::shared_ptr<vantorkit::IUser>& user);
    // Drops the VTUser of a native user (its calls' pending requests hear error 9 first)
    // and tells the delegate; a user the client does not list is ignored.
    static void removeNativeUser(VTClient& client, const std::shared_ptr<vantorkit::IUser>& user);
    // The native client shuts down, or is let go of: the calls of every user take no
    // more requests and their pending ones hear the code (8).
    static void finishUsersCalls(VTClient& client, std::int64_t code);
    // What the last reference's going does, once: the host hears nothing more, what is
    // pending hears error 8, the native client shuts down (a graceful shutdown under way is
    // cut short after its share of the wait) and its threads end. Also at the process's end
    // for a client still alive then (held by a global).
    static void letGo(VTClient& client);
    // A user creation that can no longer be made hears error 8 on the delegate queue.
    static void answerCreation(const Impl& impl, UserCompletionHandler handler);
    // The native client the object made, and the listener it registered with it.
    static const std::shared_ptr<vantorkit::CClient>& nativeClient(const VTClient& client);
    static vantorkit::objc::CClientListener* listener(const VTClient& client);

    // Sets up the media framework, then creates and starts the native client; false when
    // it cannot be made.
    static bool initialize(VTClient& client, const std::shared_ptr<VTClientConfiguration>& configuration,
                           std::weak_ptr<VTClientDelegate> delegate,
                           std::shared_ptr<platform::dispatch::Queue> delegateQueue);
    // The handler of a creation still waiting for the native client, taken out.
    UserCompletionHandler takeCreation(std::uint64_t creation);

    std::shared_ptr<vantorkit::CClient> m_pClient;
    vantorkit::objc::CClientListener* m_pListener = nullptr;
    // Keyed by the native user: the one VTUser of each native user this client made.
    std::map<std::shared_ptr<vantorkit::IUser>, std::shared_ptr<VTUser>> m_UserMap;
    bool m_bCellularCallDetectionEnabled = false;
    bool m_bAudioSessionActivated = false;
    vantorkit::objc::CWeakDelegate<VTClientDelegate> m_Delegate;
    std::shared_ptr<platform::dispatch::Queue> m_pDelegateQueue;
    std::shared_ptr<VTMediaServicesInstance> m_pMediaServices;
    // The handlers of user creations the native client has not answered yet, by number.
    std::map<std::uint64_t, UserCompletionHandler> m_PendingCreations;
    std::uint64_t m_ulLastCreation = 0;
    bool m_bLetGo = false;
    // The object's own lock: the user map and the audio-session flag.
    mutable std::recursive_mutex m_Lock;
};
