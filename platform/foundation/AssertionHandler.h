// Where a broken parameter check of the host API goes: to the handler the host
// (or a test) installed, or by default to standard error and then abort.
//
// Part of the host API's public headers: includes nothing but the standard library.
#ifndef KALVORN_PLATFORM_FOUNDATION_ASSERTIONHANDLER_H
#define KALVORN_PLATFORM_FOUNDATION_ASSERTIONHANDLER_H

#include <cstdint>
#include <functional>
#include <string>

namespace platform::foundation {

class AssertionHandler {
public:
    // (function, file, line, description). A handler that returns lets the caller go on.
    using Handler = std::function<void(const std::string& function, const std::string& file, std::int64_t line,
                                       const std::string& description)>;

    // An empty handler restores the default. Any thread.
    static void setHandler(Handler handler);
    static Handler handler();

    // Hands the failure to the handler; the default writes
    // "*** Assertion failure in <function>, <file>:<line>: <description>" and aborts.
    static void handleFailure(const std::string& function, const std::string& file, std::int64_t line,
                              const std::string& description);
};

}  // namespace platform::foundation

#endif  // KALVORN_PLATFORM_FOUNDATION_ASSERTIONHANDLER_H
