// A call handed to a loop to run later, once or never. It owns its callable: a
// small one (up to kInlineSize bytes, moved without throwing) lives in place, a
// larger one on the heap. Move-only; destroying it unrun destroys the callable.
// It takes anything a std::function<void()> takes; an empty std::function or a
// null function pointer makes an empty call.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace vantorkit {

class CPostedCall {
public:
    // Room for a call that holds a few shared pointers and plain values.
    static constexpr std::size_t kInlineSize = 48;

    // Whether a callable of type F is kept in place.
    template <class F>
    static constexpr bool kStoredInPlace = sizeof(F) <= kInlineSize && alignof(F) <= alignof(void*) &&
                                           std::is_nothrow_move_constructible_v<F>;

    CPostedCall() noexcept = default;
    CPostedCall(std::nullptr_t) noexcept {}

    template <class F, class D = std::decay_t<F>,
              std::enable_if_t<!std::is_same_v<D, CPostedCall> && std::is_invocable_v<D&> &&
                                   std::is_constructible_v<D, F>,
                               int> = 0>
    CPostedCall(F&& callable)
    {
        if constexpr (std::is_pointer_v<D> || IsFunction<D>::value) {
            if (callable == nullptr) {
                return;
            }
        }
        if constexpr (kStoredInPlace<D>) {
            ::new (static_cast<void*>(m_Storage)) D(std::forward<F>(callable));
        } else {
            ::new (static_cast<void*>(m_Storage)) D*(new D(std::forward<F>(callable)));
        }
        m_pOps = &kOps<D>;
    }

    CPostedCall(CPostedCall&& other) noexcept : m_pOps(other.m_pOps)
    {
        if (m_pOps != nullptr) {
            m_pOps->relocate(other.m_Storage, m_Storage);
            other.m_pOps = nullptr;
        }
    }

    CPostedCall& operator=(CPostedCall&& other) noexcept
    {
        if (this != &other) {
            Reset();
            if (other.m_pOps != nullptr) {
                other.m_pOps->relocate(other.m_Storage, m_Storage);
                m_pOps = std::exchange(other.m_pOps, nullptr);
            }
        }
        return *this;
    }

    CPostedCall& operator=(std::nullptr_t) noexcept
    {
        Reset();
        return *this;
    }

    CPostedCall(const CPostedCall&) = delete;
    CPostedCall& operator=(const CPostedCall&) = delete;

    ~CPostedCall() { Reset(); }

    // Throws std::bad_function_call when empty, as std::function does.
    void operator()() const
    {
        if (m_pOps == nullptr) {
            throw std::bad_function_call();
        }
        m_pOps->invoke(const_cast<unsigned char*>(m_Storage));
    }

    explicit operator bool() const noexcept { return m_pOps != nullptr; }
    friend bool operator==(const CPostedCall& call, std::nullptr_t) noexcept { return call.m_pOps == nullptr; }

    // The callable's type (the target's of a std::function it was made from); void when empty.
    const std::type_info& target_type() const noexcept
    {
        return m_pOps != nullptr ? m_pOps->type(m_Storage) : typeid(void);
    }

private:
    template <class T>
    struct IsFunction : std::false_type {};
    template <class R, class... A>
    struct IsFunction<std::function<R(A...)>> : std::true_type {};

    struct Ops {
        void (*invoke)(void* storage);
        // Moves the callable from one storage to another, leaving nothing behind.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
        const std::type_info& (*type)(const void* storage) noexcept;
    };

    template <class D>
    static D& Target(void* storage) noexcept
    {
        if constexpr (kStoredInPlace<D>) {
            return *std::launder(static_cast<D*>(storage));
        } else {
            return **std::launder(static_cast<D**>(storage));
        }
    }

    template <class D>
    static constexpr Ops kOps = {
        [](void* storage) { std::invoke(Target<D>(storage)); },
        [](void* from, void* to) noexcept {
            if constexpr (kStoredInPlace<D>) {
                D& source = Target<D>(from);
                ::new (to) D(std::move(source));
                source.~D();
            } else {
                ::new (to) D*(*std::launder(static_cast<D**>(from)));
            }
        },
        [](void* storage) noexcept {
            if constexpr (kStoredInPlace<D>) {
                Target<D>(storage).~D();
            } else {
                delete *std::launder(static_cast<D**>(storage));
            }
        },
        [](const void* storage) noexcept -> const std::type_info& {
            if constexpr (IsFunction<D>::value) {
                return Target<D>(const_cast<void*>(storage)).target_type();
            } else {
                return typeid(D);
            }
        },
    };

    void Reset() noexcept
    {
        if (m_pOps != nullptr) {
            std::exchange(m_pOps, nullptr)->destroy(m_Storage);
        }
    }

    alignas(void*) unsigned char m_Storage[kInlineSize];
    const Ops* m_pOps = nullptr;
};

}  // namespace vantorkit
