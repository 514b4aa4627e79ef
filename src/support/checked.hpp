#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvessa::support {

// A result, or the user-facing message its operation failed with.
template <class T>
using Checked = std::expected<T, std::string>;

// A failure carrying a user-facing message.
inline std::unexpected<std::string> fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

}  // namespace orvessa::support

// Unwraps a std::expected: declares `name` holding the result of `expression` and, when it
// holds an error, returns that error from the enclosing function (ORVESSA_TRY) or coroutine
// (ORVESSA_CO_TRY) as a std::unexpected of the caller's own expected type.
#define ORVESSA_TRY(name, expression)     \
    auto name = (expression);             \
    if (!name) return std::unexpected(std::move(name.error()))

#define ORVESSA_CO_TRY(name, expression)  \
    auto name = (expression);             \
    if (!name) co_return std::unexpected(std::move(name.error()))
