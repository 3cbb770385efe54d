#include "platform/foundation/AssertionHandler.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/foundation/NSLog.h"

namespace platform::foundation {

namespace {
std::mutex g_Mutex;
std::shared_ptr<const AssertionHandler::Handler>& g_pHandler = *new std::shared_ptr<const AssertionHandler::Handler>();
}  // namespace

void AssertionHandler::setHandler(Handler handler)
{
    auto replacement = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_pHandler = std::move(replacement);
}

AssertionHandler::Handler AssertionHandler::handler()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_pHandler ? *g_pHandler : Handler();
}

void AssertionHandler::handleFailure(const std::string& function, const std::string& file, std::int64_t line,
                                     const std::string& description)
{
    std::shared_ptr<const Handler> current;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        current = g_pHandler;
    }
    if (current) {
        (*current)(function, file, line, description);
        return;
    }
    NSLog("*** Assertion failure in " + function + ", " + file + ":" + std::to_string(line) + ": " + description);
    std::abort();
}

}  // namespace platform::foundation
