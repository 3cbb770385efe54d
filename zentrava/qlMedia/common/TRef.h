// TRef<T>: holds at most one reference to a reference-counted object.
#pragma once

namespace Quellin {

template <class T>
class TRef {
public:
    TRef() = default;
    // Takes a reference of its own on object.
    explicit TRef(T* object) { *this = object; }
    TRef(const TRef& other) { *this = other.m_object; }
    TRef& operator=(const TRef& other)
    {
        *this = other.m_object;
        return *this;
    }
    virtual ~TRef() { *this = nullptr; }

    // Takes a reference on object and releases the one held before.
    TRef& operator=(T* object)
    {
        if (object != nullptr) {
            object->AddRef();
        }
        T* previous = m_object;
        m_object = object;
        if (previous != nullptr) {
            previous->Release();
        }
        return *this;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

}  // namespace Quellin
