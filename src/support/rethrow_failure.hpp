#pragma once

#include <exception>

namespace orvessa::support {

// The completion of a coroutine that nobody awaits (co_spawn's last argument): its exception,
// if it ends with one, is thrown again where the context runs it, so it ends the process
// instead of vanishing as it would with asio::detached.
inline constexpr auto rethrow_failure = [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
};

}  // namespace orvessa::support
