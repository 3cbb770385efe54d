// Scope of an autorelease pool. Linux has no object runtime with autoreleased
// objects, so the scope owns nothing; it marks where the pool begins and ends.
#pragma once

namespace platform::foundation {

class NSAutoreleasePoolScope {
public:
    NSAutoreleasePoolScope() {}
    ~NSAutoreleasePoolScope() {}
    NSAutoreleasePoolScope(const NSAutoreleasePoolScope&) = delete;
    NSAutoreleasePoolScope& operator=(const NSAutoreleasePoolScope&) = delete;
};

}  // namespace platform::foundation
