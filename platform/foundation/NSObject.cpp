#include "platform/foundation/NSObject.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace platform::foundation {

NSObject::~NSObject() = default;

std::string NSObject::description() const
{
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ">";
}

bool NSObject::isEqual(const NSObject* other) const { return other == this; }

std::size_t NSObject::hash() const { return reinterpret_cast<std::size_t>(this); }

std::string NSObject::className() const
{
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    return name;
}

}  // namespace platform::foundation
