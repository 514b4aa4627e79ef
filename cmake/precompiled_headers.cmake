# Precompiled headers: the standard and Boost headers that most translation units include.
# Parsing them was most of the build's time; now each target parses them once.
set(ORVESSA_PRECOMPILED_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view> <system_error>
  <thread> <utility> <variant> <vector>
  <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp> <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/ip/udp.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp> <boost/asio/write.hpp>
  <boost/beast/core.hpp> <boost/beast/http.hpp> <boost/json.hpp> <boost/url.hpp>)
