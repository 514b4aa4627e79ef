#include "discovery/tv_discovery.hpp"
#include "server/lan_subnet_prefix.hpp"
#include "server/run_server.hpp"
#include "support/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace {

namespace asio = boost::asio;

// The error text written after "Error: ": operating-system errors with their number.
std::string debug_form(const boost::system::error_code& ec) {
    return "Os { code: " + std::to_string(ec.value()) + ", message: \"" + ec.message() + "\" }";
}

int fail(const std::string& debug) {
    std::fprintf(stderr, "Error: %s\n", debug.c_str());
    return 1;
}

// Runs the TV discovery once: the result line on standard output and exit status 0, or the
// failure line on standard error and status 1.
int run_tv_discovery(orvessa::support::Runtime& runtime) {
    auto outcome = asio::co_spawn(runtime.next_context(),
                                  orvessa::discovery::discover_tvs(orvessa::server::detect_lan_subnet_prefix()),
                                  asio::use_future)
                       .get();
    if (!outcome) return fail(outcome.error());
    std::fwrite(outcome->data(), 1, outcome->size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a closed socket or pipe must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<orvessa::support::Runtime> runtime;
    try {
        runtime = std::make_unique<orvessa::support::Runtime>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", error.what());
        return 1;
    }

    if (argc > 1 && std::strcmp(argv[1], "--discover-tvs") == 0) return run_tv_discovery(*runtime);
    const auto ec = orvessa::server::run_server(*runtime);
    return fail(debug_form(ec));
}
