// The library's objects of static or thread storage are never destroyed (a leaked
// singleton): a library thread or a late destructor may still use them while the process
// exits. A clang build of the library refuses any other (-Wexit-time-destructors); one that
// must run its destructor (at the process's or its thread's end) stands between these two
// marks, with the reason beside it.
#pragma once

#if defined(__clang__)
#define KIT_EXIT_TIME_DESTRUCTOR_BEGIN \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wexit-time-destructors\"")
#define KIT_EXIT_TIME_DESTRUCTOR_END _Pragma("clang diagnostic pop")
#else
#define KIT_EXIT_TIME_DESTRUCTOR_BEGIN
#define KIT_EXIT_TIME_DESTRUCTOR_END
#endif
