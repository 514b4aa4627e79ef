/*
 * Runs scan_mdns against in-memory queriers and checks the calls it makes, the results it returns
 * and how it uses an MdnsQuerierSlot. FakeQuerier hands out instances queued before the scan and
 * logs browse and stop calls in state shared with the test, since the slot owns the querier
 * itself. ReportingQuerier produces instances during the scan and announces them through a
 * handler. The scan helper blocks its thread, so the tests read logs and counters only after it
 * has returned.
 */
#include "discovery/scan_mdns.hpp"

#include "fixtures/run_coroutine.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace orvessa::discovery {
namespace {

using namespace std::chrono_literals;

// A querier that hands out prepared instances and records what it is asked to do.
struct FakeQuerier final : MdnsQuerier {
    // Held by shared_ptr on both sides, so the log can be read whether or not a querier was
    // created. The mutex is needed where two threads scan through one slot.
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> calls;
        std::map<std::string, std::deque<MdnsResolvedService>> pending;
        std::set<std::string> refused;
    };
    explicit FakeQuerier(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}

    boost::asio::awaitable<void> serve() override {
        // A timer set to the latest time point does not fire, so serving lasts until it is
        // cancelled. as_tuple hands the cancellation back as a value, and the coroutine ends
        // without throwing.
        boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                        boost::asio::steady_timer::time_point::max());
        co_await never.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }

    std::expected<void, std::string> browse(std::string_view type) override {
        std::lock_guard lock(shared->mutex);
        // Logged before the refusal is decided, so a refused type shows up as a browse without a
        // stop.
        shared->calls.push_back("browse " + std::string(type));
        if (shared->refused.contains(std::string(type))) return std::unexpected("refused");
        return {};
    }
    std::optional<MdnsResolvedService> take_resolved(std::string_view type) override {
        std::lock_guard lock(shared->mutex);
        auto& queue = shared->pending[std::string(type)];
        if (queue.empty()) return std::nullopt;
        // Copied out first, because pop_front destroys the element that front refers to.
        auto service = queue.front();
        queue.pop_front();
        return service;
    }
    void stop_browse(std::string_view type) override {
        std::lock_guard lock(shared->mutex);
        shared->calls.push_back("stop " + std::string(type));
    }
    // Everything it hands out is pending before the scan starts, so it has nothing to report.
    void on_resolved(std::function<void()>) override {}

    std::shared_ptr<Shared> shared;
};

struct FakeSlot {
    std::shared_ptr<FakeQuerier::Shared> shared = std::make_shared<FakeQuerier::Shared>();
    int created = 0;
    int failures_left = 0;
    // The factory captures this, so a FakeSlot must stay where it was built. An attempt that fails
    // counts as created too, and each failure uses up one of failures_left.
    MdnsQuerierSlot slot{[this]() -> std::expected<std::unique_ptr<MdnsQuerier>, std::string> {
        ++created;
        if (failures_left > 0) {
            --failures_left;
            return std::unexpected("no socket");
        }
        return std::make_unique<FakeQuerier>(shared);
    }};

    std::vector<std::string> calls() {
        std::lock_guard lock(shared->mutex);
        return shared->calls;
    }
};

NormalizedDiscoveryRequest request(std::string source) { return {std::move(source), "192.168.77", 1, 254}; }

// One scan, run to its end on a context of its own on the calling thread.
std::vector<DiscoveryResult> scan(NormalizedDiscoveryRequest request, MdnsQuerierSlot& slot,
                                  std::chrono::milliseconds window) {
    // The lambda refers to the parameters of scan, which stay alive because run_coroutine returns
    // only once the scan is over.
    return orvessa::testing::run_coroutine([&] { return scan_mdns(request, slot, window); });
}

MdnsResolvedService resolved(std::string full_name, std::map<std::string, std::string> txt,
                             std::array<unsigned char, 4> address) {
    return {std::move(full_name), "", "host.local.", 80, {address}, std::move(txt)};
}

TEST(ScanMdns, BrowsesTheTypesOfTheSourceAndStopsThem) {
    // All types of a source are browsed before the first one is stopped, and the stops follow the
    // order of the browses. DENON has no types, so the log stays empty.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"IR-EXTENDER", {"browse _http._tcp.local.", "stop _http._tcp.local."}},
        {"APPLE-TV",
         {"browse _mediaremotetv._tcp.local.", "browse _airplay._tcp.local.", "stop _mediaremotetv._tcp.local.",
          "stop _airplay._tcp.local."}},
        {"DENON", {}},
    };
    for (const auto& [source, calls] : cases) {
        FakeSlot fake;
        EXPECT_TRUE(scan(request(source), fake.slot, 50ms).empty());
        EXPECT_EQ(fake.calls(), calls) << source;
    }
}

TEST(ScanMdns, ATypeThatCannotBeBrowsedIsLeftOut) {
    FakeSlot fake;
    // Only the first of the two types is refused: the scan goes on with the other, finds its
    // instance and sends no stop for the type it could not browse.
    fake.shared->refused = {"_mediaremotetv._tcp.local."};
    fake.shared->pending["_airplay._tcp.local."].push_back(
        resolved("Den._airplay._tcp.local.", {{"model", "AppleTV6,2"}}, {192, 168, 77, 5}));
    const auto results = scan(request("APPLE-TV"), fake.slot, 50ms);
    EXPECT_EQ(results, (std::vector<DiscoveryResult>{{"192.168.77.5", "80", "Den", "APPLE-TV"}}));
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"browse _mediaremotetv._tcp.local.", "browse _airplay._tcp.local.",
                                                      "stop _airplay._tcp.local."}));
}

TEST(ScanMdns, ClassifiesEveryPendingInstanceAndKeepsRepeats) {
    FakeSlot fake;
    auto& pending = fake.shared->pending;
    const auto roku = resolved("Den._roku._tcp.local.", {}, {192, 168, 77, 10});
    pending["_roku._tcp.local."] = {roku, roku};
    pending["_airplay._tcp.local."] = {resolved("Mac._airplay._tcp.local.", {{"model", "MacBookPro18,1"}}, {192, 168, 77, 11})};
    pending["_http._tcp.local."] = {
        resolved("ir._http._tcp.local.", {{"mf", "kincony"}, {"model", "KC868-AG"}}, {192, 168, 77, 12}),
        resolved("RaspberryMatic._http._tcp.local.", {}, {192, 168, 77, 13}),
        resolved("ccu._http._tcp.local.", {{"model", "HmIP-CCU3"}}, {10, 0, 0, 13})};
    EXPECT_EQ(scan(request("ALL"), fake.slot, 50ms),
              (std::vector<DiscoveryResult>{{"192.168.77.10", "80", "Den", "ROKU"},
                                            {"192.168.77.10", "80", "Den", "ROKU"},
                                            {"192.168.77.12", "80", "ir", "IR-EXTENDER"},
                                            {"192.168.77.13", "80", "RaspberryMatic", "HOMEMATIC-IP"}}));
}

TEST(ScanMdns, KeepsOneQuerierAndRetriesAFailedStart) {
    FakeSlot fake;
    // The first scan uses up the failure and ends with no results and no browse. The second
    // creates the querier, making two attempts in all, and the third reuses it, so the log holds
    // two browse and stop pairs.
    fake.failures_left = 1;
    EXPECT_TRUE(scan(request("ROKU"), fake.slot, 50ms).empty());
    EXPECT_TRUE(fake.calls().empty());
    scan(request("ROKU"), fake.slot, 50ms);
    scan(request("ROKU"), fake.slot, 50ms);
    EXPECT_EQ(fake.created, 2);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"browse _roku._tcp.local.", "stop _roku._tcp.local.",
                                                      "browse _roku._tcp.local.", "stop _roku._tcp.local."}));
}

TEST(ScanMdns, ConcurrentScansBrowseOneAfterTheOther) {
    FakeSlot fake;
    // Overlapping windows of 300 ms would log both browses before a stop, which matches neither of
    // the two accepted sequences.
    std::thread first([&] { scan(request("ROKU"), fake.slot, 300ms); });
    std::thread second([&] { scan(request("BLUE-OS"), fake.slot, 300ms); });
    first.join();
    second.join();
    // Whichever scan took the lock first, the other one starts browsing only after it stopped.
    const std::vector<std::string> roku{"browse _roku._tcp.local.", "stop _roku._tcp.local."};
    const std::vector<std::string> bluos{"browse _bluos._tcp.local.", "stop _bluos._tcp.local."};
    auto roku_first = roku;
    roku_first.insert(roku_first.end(), bluos.begin(), bluos.end());
    auto bluos_first = bluos;
    bluos_first.insert(bluos_first.end(), roku.begin(), roku.end());
    const auto calls = fake.calls();
    EXPECT_TRUE(calls == roku_first || calls == bluos_first) << ::testing::PrintToString(calls);
}

// A querier whose instances resolve while it is served, one every 10 ms, each reported through
// the handler; it counts the scan's looks that found nothing.
struct ReportingQuerier final : MdnsQuerier {
    static constexpr int arrivals = 3;

    boost::asio::awaitable<void> serve() override {
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
        for (int i = 0; i < arrivals; ++i) {
            pause.expires_after(10ms);
            co_await pause.async_wait(boost::asio::use_awaitable);
            // Queued before the handler is called, so that the look it triggers finds the
            // instance.
            pending.push_back(resolved("tv" + std::to_string(i) + "._roku._tcp.local.", {},
                                       {192, 168, 77, static_cast<unsigned char>(10 + i)}));
            // Calling an empty std::function throws, and the handler is empty until the scan sets
            // one.
            if (resolved_handler) resolved_handler();
        }
        pause.expires_at(boost::asio::steady_timer::time_point::max());
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
    std::expected<void, std::string> browse(std::string_view) override { return {}; }
    std::optional<MdnsResolvedService> take_resolved(std::string_view) override {
        if (pending.empty()) {
            ++empty_looks;
            return std::nullopt;
        }
        auto service = pending.front();
        pending.pop_front();
        return service;
    }
    void stop_browse(std::string_view) override {}
    void on_resolved(std::function<void()> handler) override {
        // Storing an empty handler counts as well, so one set and one clear make two.
        resolved_handler = std::move(handler);
        ++handlers_set;
    }

    std::deque<MdnsResolvedService> pending;
    std::function<void()> resolved_handler;
    int empty_looks = 0;
    int handlers_set = 0;
};

// The scan looks for instances when it starts, when the querier reports one and when the window
// ends, and at no other time (a scan that polled would look every few milliseconds).
TEST(ScanMdns, TakesWhatResolvesWhenTheQuerierReportsIt) {
    // Only observes: the slot owns the querier and keeps it after the scan, which is why its
    // counters can still be read below.
    ReportingQuerier* querier = nullptr;
    MdnsQuerierSlot slot{[&]() -> std::expected<std::unique_ptr<MdnsQuerier>, std::string> {
        auto made = std::make_unique<ReportingQuerier>();
        querier = made.get();
        return made;
    }};
    const auto results = scan(request("ROKU"), slot, 1500ms);
    EXPECT_EQ(results, (std::vector<DiscoveryResult>{{"192.168.77.10", "80", "tv0", "ROKU"},
                                                     {"192.168.77.11", "80", "tv1", "ROKU"},
                                                     {"192.168.77.12", "80", "tv2", "ROKU"}}));
    ASSERT_NE(querier, nullptr);
    // A look takes instances until it finds none, so each look adds one empty take: one at the
    // start, one after each of the three reports and one at the end of the window, 5 in all.
    EXPECT_EQ(querier->empty_looks, 1 + ReportingQuerier::arrivals + 1);
    EXPECT_EQ(querier->handlers_set, 2) << "the handler is set for the window and cleared after it";
    EXPECT_FALSE(querier->resolved_handler);
}

}  // namespace
}  // namespace orvessa::discovery
