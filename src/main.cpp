#include "discovery/tv_discovery.hpp"
#include "server/lan_subnet_prefix.hpp"
#include "support/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

namespace {

namespace asio = boost::asio;
using orvessa::support::Runtime;

constexpr std::string_view tv_discovery_switch = "--discover-tvs";

// Runs the TV discovery once: the result line on standard output and exit status 0, or the
// failure line on standard error and status 1.
int run_tv_discovery(Runtime& runtime) {
    auto outcome = asio::co_spawn(runtime.next_context(),
                                  orvessa::discovery::discover_tvs(orvessa::server::detect_lan_subnet_prefix()),
                                  asio::use_future)
                       .get();
    if (!outcome) {
        std::fprintf(stderr, "Error: %s\n", outcome.error().c_str());
        return 1;
    }
    std::fwrite(outcome->data(), 1, outcome->size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        std::abort();
    }
    if (argc > 1 && std::string_view(argv[1]) == tv_discovery_switch) return run_tv_discovery(*runtime);
    return 0;
}
