// The base of the host API's classes. Objects live only inside std::shared_ptr;
// equality and hash default to identity, the description to "<Class: 0x...>".
//
// Part of the host API's public headers: includes nothing but the standard library.
#ifndef KALVORN_PLATFORM_FOUNDATION_NSOBJECT_H
#define KALVORN_PLATFORM_FOUNDATION_NSOBJECT_H

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

namespace platform::foundation {

class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    virtual ~NSObject();

    // "<" the class name ": " the address ">".
    virtual std::string description() const;
    virtual bool isEqual(const NSObject* other) const;
    virtual std::size_t hash() const;
    // The dynamic type's demangled name, namespaces included: "VTClient".
    std::string className() const;

protected:
    NSObject() = default;
    NSObject(const NSObject&) = default;
    NSObject& operator=(const NSObject&) = default;

    // shared_from_this and weak_from_this as the derived type.
    template <class Self>
    static std::shared_ptr<Self> sharedFrom(Self* self)
    {
        return std::static_pointer_cast<Self>(self->shared_from_this());
    }
    template <class Self>
    static std::weak_ptr<Self> weakFrom(Self* self)
    {
        return std::static_pointer_cast<Self>(self->weak_from_this().lock());
    }
};

// Writes the object's description, or "(nil)" for a null pointer.
template <class T, class = std::enable_if_t<std::is_base_of_v<NSObject, T>>>
std::ostream& operator<<(std::ostream& stream, const std::shared_ptr<T>& object)
{
    return stream << (object ? object->description() : std::string("(nil)"));
}

}  // namespace platform::foundation

#endif  // KALVORN_PLATFORM_FOUNDATION_NSOBJECT_H
