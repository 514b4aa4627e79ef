#pragma once

#include "support/checked.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <string_view>

namespace orvessa::support {

// The outcome of `operation`, or the message `too_slow` when it has not finished within
// `limit`; the operation is then abandoned, its pending wait cancelled.
boost::asio::awaitable<Checked<boost::json::object>> within(
    boost::asio::awaitable<Checked<boost::json::object>> operation, std::chrono::milliseconds limit,
    std::string_view too_slow);

}  // namespace orvessa::support
