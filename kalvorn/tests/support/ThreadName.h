// The kernel's name of the calling thread (at most 15 bytes).
#pragma once

#include <pthread.h>

#include <string>

namespace vantorkit::test {

inline std::string ThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

}  // namespace vantorkit::test
