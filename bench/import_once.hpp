#pragma once

#include "fixtures/net_namespace.hpp"
#include "fixtures/run_coroutine.hpp"

#include <boost/json/serialize.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace orvessa::bench {

// Runs the import that `read` starts (a coroutine giving the catalog or a message) inside
// `ns`, and returns the length of the catalog's JSON text. A failed import ends the process
// with its message: the comparison would be void.
template <class Read>
std::size_t import_once(const testing::NetNamespace& ns, Read read) {
    return ns.inside([&] {
        return testing::run_coroutine([&]() -> boost::asio::awaitable<std::size_t> {
            auto catalog = co_await read();
            if (!catalog) {
                std::fprintf(stderr, "import failed: %s\n", catalog.error().c_str());
                std::exit(1);
            }
            co_return boost::json::serialize(*catalog).size();
        });
    });
}

}  // namespace orvessa::bench
