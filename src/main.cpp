#include "discovery/scan_status.hpp"
#include "discovery/tv_discovery.hpp"
#include "platform/executable_path.hpp"
#include "server/lan_subnet_prefix.hpp"
#include "server/run_server.hpp"
#include "support/descriptor_limit.hpp"
#include "support/runtime.hpp"
#include "support/status_line.hpp"
#include "support/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace {

namespace asio = boost::asio;

// The error text written after "Error: ": operating-system errors with their number.
std::string debug_form(const boost::system::error_code& ec) {
    return "Os { code: " + std::to_string(ec.value()) + ", message: " + orvessa::support::debug_quoted(ec.message()) + " }";
}

int fail(const std::string& debug) {
    std::fprintf(stderr, "Error: %s\n", debug.c_str());
    return 1;
}

using TvOutcome = std::expected<std::string, std::string>;

constexpr auto status_redraw_interval = std::chrono::milliseconds(200);

// Waits for the TV discovery while its status line is drawn a few times a second, then draws
// the final state and erases the line.
TvOutcome wait_drawing(std::future<TvOutcome> running, const orvessa::discovery::ScanStatus& status,
                       orvessa::support::StatusLine& line) {
    unsigned drawn_phase = 0;
    const auto draw = [&] {
        const auto now = status.snapshot();
        if (now.phase_changes == 0) return;  // not scanning (yet)
        const auto text = orvessa::discovery::status_text(now);
        if (now.phase_changes == drawn_phase) return line.update(text);
        line.phase(text);
        drawn_phase = now.phase_changes;
    };
    while (running.wait_for(status_redraw_interval) != std::future_status::ready) draw();
    draw();
    line.erase();
    return running.get();
}

// The TV discovery's end: the result line on standard output and exit status 0, or the failure
// line on standard error and status 1.
int print_outcome(const TvOutcome& outcome) {
    if (!outcome) return fail(outcome.error());
    std::fwrite(outcome->data(), 1, outcome->size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Runs the TV discovery once. When standard error is a terminal, the scan's progress is shown
// there meanwhile and erased before the result or failure line is written.
int run_tv_discovery(orvessa::support::Runtime& runtime) {
    using orvessa::discovery::discover_tvs;
    const auto prefix = orvessa::server::detect_lan_subnet_prefix();
    auto line = orvessa::support::StatusLine::on_standard_error();
    if (!line) return print_outcome(asio::co_spawn(runtime.next_context(), discover_tvs(prefix), asio::use_future).get());
    orvessa::discovery::ScanStatus status(orvessa::discovery::tv_sources);
    auto running = asio::co_spawn(runtime.next_context(), discover_tvs(prefix, &status), asio::use_future);
    return print_outcome(wait_drawing(std::move(running), status, *line));
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything could change the working directory: where the Platform-Tools beside the
    // executable are looked for.
    orvessa::platform::remember_invocation(argc > 0 ? argv[0] : nullptr);
    // A write to a closed socket or pipe must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The soft descriptor limit up to the hard one (the bridge's own caps bound what it takes);
    // where that fails, the bridge works within the lower limit.
    orvessa::support::raise_descriptor_limit();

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
