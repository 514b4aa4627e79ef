#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <version>

namespace orvessa::support {

// A callable that may own move-only state, such as a completion handler: std::move_only_function
// where the standard library has it. libc++ 16 (the library of the clang builds and of macOS)
// does not, so there the same interface is kept by a small wrapper of its own, which holds its
// callable on the heap.
#if defined(__cpp_lib_move_only_function)

template <class Signature>
using MoveOnlyFunction = std::move_only_function<Signature>;

#else

template <class Signature>
class MoveOnlyFunction;

template <class R, class... Args>
class MoveOnlyFunction<R(Args...)> {
public:
    MoveOnlyFunction() noexcept = default;

    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, MoveOnlyFunction> &&
                 std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    MoveOnlyFunction(F&& callable)  // implicit, as std::move_only_function's
        : held_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(callable))) {}

    MoveOnlyFunction(MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction& operator=(MoveOnlyFunction&&) noexcept = default;

    explicit operator bool() const noexcept { return held_ != nullptr; }

    R operator()(Args... args) { return held_->call(std::forward<Args>(args)...); }

private:
    struct Held {
        virtual ~Held() = default;
        virtual R call(Args&&... args) = 0;
    };
    template <class F>
    struct Holder final : Held {
        template <class G>
        explicit Holder(G&& g) : callable(std::forward<G>(g)) {}
        R call(Args&&... args) override {
            if constexpr (std::is_void_v<R>) {
                std::invoke(callable, std::forward<Args>(args)...);
            } else {
                return std::invoke(callable, std::forward<Args>(args)...);
            }
        }
        F callable;
    };

    std::unique_ptr<Held> held_;
};

#endif

}  // namespace orvessa::support
