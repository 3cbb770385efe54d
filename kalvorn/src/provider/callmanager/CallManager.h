// Between the call services of the client's users and the call providers: it
// picks the provider of each call and relays what providers and calls report.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace vantorkit {

class CCallProvider;

class CCallManager : public std::enable_shared_from_this<CCallManager> {
public:
    using CallProviders = std::vector<std::shared_ptr<CCallProvider>>;

    // A manager owning the providers, in the given order.
    static std::shared_ptr<CCallManager> Create(const CallProviders& providers);

    explicit CCallManager(const CallProviders& providers);
    ~CCallManager();
    CCallManager(const CCallManager&) = delete;
    CCallManager& operator=(const CCallManager&) = delete;

    const CallProviders& GetCallProviders() const { return m_callProviders; }

    // Shuts every provider down; the completion runs once, when the last one has
    // answered (at once without providers).
    void Shutdown(const std::function<void()>& completion);

private:
    const CallProviders m_callProviders;
};

}  // namespace vantorkit
