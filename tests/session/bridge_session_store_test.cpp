#include "session/bridge_session_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvessa::session {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

constexpr TimePoint issue_time{1'700'000'000s};
constexpr std::string_view invalid_token = "Missing or invalid bridge session token";

// A wall clock the test sets by hand; handles share one reading.
class ManualClock {
public:
    // The reading sits behind a shared pointer so that a clock function already handed to a store
    // sees later calls of set().
    explicit ManualClock(TimePoint start) : now_(std::make_shared<TimePoint>(start)) {}
    BridgeSessionStore::WallClock function() const {
        return [now = now_] { return *now; };
    }
    // A plain write with no synchronization, so call it only while no other thread may be reading
    // the clock.
    void set(TimePoint at) { *now_ = at; }

private:
    std::shared_ptr<TimePoint> now_;
};

// An empty string passes as well, because all_of holds for an empty range; the caller's length
// check rules that out.
bool is_lower_hex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// EXPECT is used because a fatal ASSERT returns void and would not compile here. After a failure
// the caller goes on with an empty string. The streamed error is evaluated only when the
// expectation fails, so error() is not called on a success.
std::string issued_token(const BridgeSessionStore& store) {
    auto handshake = store.issue_token();
    EXPECT_TRUE(handshake.has_value()) << handshake.error();
    return handshake ? handshake->token : std::string();
}

TEST(BridgeSessionStore, IssuesDistinctHexTokensThatAreValidTogether) {
    const ManualClock clock(issue_time + 700ms);
    const BridgeSessionStore store("0.2.1", 1, clock.function());
    std::set<std::string> tokens;
    // Enough tokens that a byte below 0x10 written without its leading zero would show.
    for (int i = 0; i < 16; ++i) {
        const auto handshake = store.issue_token();
        ASSERT_TRUE(handshake.has_value()) << handshake.error();
        EXPECT_EQ(handshake->token.size(), 64u);
        EXPECT_TRUE(is_lower_hex(handshake->token)) << handshake->token;
        EXPECT_EQ(handshake->expires_at, 1'700'000'900u);
        EXPECT_EQ(handshake->bridge_version, "0.2.1");
        EXPECT_EQ(handshake->protocol_version, 1u);
        tokens.insert(handshake->token);
    }
    EXPECT_EQ(tokens.size(), 16u);
    // Checked only after all sixteen exist, which shows that a later issue does not displace an
    // earlier token. The clock stands still, so none can expire meanwhile.
    for (const auto& token : tokens) EXPECT_TRUE(store.validate_token(token).has_value());
}

TEST(BridgeSessionStore, ExpiryIsWholeSecondsSinceTheEpoch) {
    // The last row is not plain arithmetic: one second before the epoch plus 900 would be 899, yet
    // 0 is expected.
    const struct {
        const char* name;
        TimePoint now;
        std::uint64_t expires_at;
    } cases[] = {
        {"fraction of a second dropped", issue_time + 999ms, 1'700'000'900},
        {"at the epoch", TimePoint{}, 900},
        {"clock before the epoch", TimePoint{} - 1s, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ManualClock clock(c.now);
        const auto handshake = BridgeSessionStore("0.2.1", 1, clock.function()).issue_token();
        ASSERT_TRUE(handshake.has_value());
        EXPECT_EQ(handshake->expires_at, c.expires_at);
    }
}

TEST(BridgeSessionStore, TokenIsValidUntilItsExpiryAndThenPurged) {
    ManualClock clock(issue_time);
    const BridgeSessionStore store("0.2.1", 1, clock.function());
    const auto token = issued_token(store);

    clock.set(issue_time + 899s);
    EXPECT_TRUE(store.validate_token(token).has_value());
    // Validation still accepts a token at its expiry second, whereas issuing a new token at that
    // same instant drops it, as the next test shows.
    clock.set(issue_time + 900s);
    EXPECT_TRUE(store.validate_token(token).has_value());
    clock.set(issue_time + 901s);
    EXPECT_EQ(store.validate_token(token), std::unexpected(invalid_token));
    // The late validation removed the token: it stays refused even if the clock steps back.
    clock.set(issue_time + 900s);
    EXPECT_EQ(store.validate_token(token), std::unexpected(invalid_token));
}

TEST(BridgeSessionStore, IssuingPurgesTokensWhoseExpiryHasCome) {
    ManualClock clock(issue_time);
    const BridgeSessionStore store("0.2.1", 1, clock.function());
    const auto first = issued_token(store);

    // Validation alone would still accept `first` at this instant; a new issue drops it.
    clock.set(issue_time + 900s);
    const auto second = issued_token(store);
    EXPECT_EQ(store.validate_token(first), std::unexpected(invalid_token));
    EXPECT_TRUE(store.validate_token(second).has_value());
}

// The wall clock may step back between handshakes, so the order of issue is not the order of
// expiry: each token is kept exactly until its own expiry, and purged then.
TEST(BridgeSessionStore, EachTokenLivesToItsOwnExpiryWhateverTheIssueOrder) {
    ManualClock clock(issue_time);
    const BridgeSessionStore store("0.2.1", 1, clock.function());
    const auto middle = issued_token(store);  // expires at +900 s
    clock.set(issue_time - 300s);
    const auto soonest = issued_token(store);  // +600 s
    clock.set(issue_time + 200s);
    const auto latest = issued_token(store);  // +1100 s

    const struct {
        std::chrono::seconds at;
        bool soonest, middle, latest;
        std::size_t kept;
    } steps[] = {
        {600s, true, true, true, 3},    // an expiry that is now still passes a check
        {601s, false, true, true, 2},
        {900s, false, true, true, 2},
        {901s, false, false, true, 1},
        {1100s, false, false, true, 1},
        {1101s, false, false, false, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        clock.set(issue_time + step.at);
        EXPECT_EQ(store.validate_token(soonest).has_value(), step.soonest);
        EXPECT_EQ(store.validate_token(middle).has_value(), step.middle);
        EXPECT_EQ(store.validate_token(latest).has_value(), step.latest);
        EXPECT_EQ(store.kept_tokens(), step.kept);
    }
}

// Many tokens: a purge drops every expired one, and only those, whichever operation runs it.
TEST(BridgeSessionStore, PurgesEveryExpiredTokenAndNoOther) {
    ManualClock clock(issue_time);
    const BridgeSessionStore store("0.2.1", 1, clock.function());
    std::vector<std::string> early, late;
    for (int i = 0; i < 500; ++i) early.push_back(issued_token(store));
    clock.set(issue_time + 10s);
    for (int i = 0; i < 500; ++i) late.push_back(issued_token(store));
    EXPECT_EQ(store.kept_tokens(), 1000u);

    // A handshake at the early tokens' expiry drops them all.
    clock.set(issue_time + 900s);
    const auto last = issued_token(store);
    EXPECT_EQ(store.kept_tokens(), 501u);
    // A check at the late tokens' expiry keeps them; one a second later drops them.
    clock.set(issue_time + 910s);
    EXPECT_TRUE(store.validate_token(late.back()).has_value());
    EXPECT_EQ(store.kept_tokens(), 501u);
    clock.set(issue_time + 911s);
    EXPECT_EQ(store.validate_token(late.front()), std::unexpected(invalid_token));
    EXPECT_EQ(store.kept_tokens(), 1u);
    EXPECT_EQ(store.validate_token(early.front()), std::unexpected(invalid_token));
    EXPECT_TRUE(store.validate_token(last).has_value());
}

TEST(BridgeSessionStore, TokensOfAnotherProtocolVersionAreAMismatch) {
    const BridgeSessionStore store("0.2.1", 1);
    // The new handle has its own version but the same tokens: it answers "mismatch" for the old
    // token, not "invalid", so it does find it.
    const auto newer = store.for_protocol("0.3.0", 2);
    const auto old_token = issued_token(store);
    const auto handshake = newer.issue_token();
    ASSERT_TRUE(handshake.has_value());
    EXPECT_EQ(handshake->bridge_version, "0.3.0");
    EXPECT_EQ(handshake->protocol_version, 2u);

    const std::string_view mismatch = "Bridge session protocol mismatch";
    EXPECT_EQ(store.validate_token(handshake->token), std::unexpected(mismatch));
    EXPECT_EQ(newer.validate_token(old_token), std::unexpected(mismatch));
    // A refusal for the wrong protocol leaves the token in place, so each one still works through
    // its own handle.
    EXPECT_TRUE(newer.validate_token(handshake->token).has_value());
    EXPECT_TRUE(store.validate_token(old_token).has_value());
}

TEST(BridgeSessionStore, LookupIsExact) {
    const BridgeSessionStore store("0.2.1", 1);
    const auto token = issued_token(store);
    std::string upper = token;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    // Near misses of a 64-character token: changed case, 63 characters, 65 characters and nothing
    // at all.
    for (const auto& other : {upper, token.substr(1), token + " ", std::string()}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(store.validate_token(other), std::unexpected(invalid_token));
    }
}

TEST(BridgeSessionStore, SelectionIsSharedByCopiesReplacedAndCleared) {
    const BridgeSessionStore store("0.2.1", 1);
    // Below, each selection is written through one handle and read through the other.
    const BridgeSessionStore handle = store;
    EXPECT_EQ(store.selected_device(), std::nullopt);

    ASSERT_TRUE(handle.select_device("usb-1", "VQ72A").has_value());
    EXPECT_EQ(store.selected_device(), std::make_pair(std::string("usb-1"), std::string("VQ72A")));
    ASSERT_TRUE(store.select_device("usb-2", "VQ72B").has_value());
    EXPECT_EQ(handle.selected_device(), std::make_pair(std::string("usb-2"), std::string("VQ72B")));

    ASSERT_TRUE(handle.clear_selected_device().has_value());
    EXPECT_EQ(store.selected_device(), std::nullopt);
    // Clearing when nothing is selected counts as success too.
    EXPECT_TRUE(store.clear_selected_device().has_value());
}

TEST(BridgeSessionStore, FailureWhileHoldingTheLockPoisonsTheState) {
    auto failing = std::make_shared<bool>(false);
    const BridgeSessionStore store("0.2.1", 1, [failing] {
        if (*failing) throw std::runtime_error("clock failed");
        return issue_time;
    });
    const auto token = issued_token(store);
    ASSERT_TRUE(store.select_device("usb-1", "VQ72A").has_value());

    *failing = true;
    EXPECT_THROW((void)store.validate_token(token), std::runtime_error);
    *failing = false;

    const std::string_view poisoned = "Session store lock poisoned";
    // The clock works again by now, so these errors come from the state the earlier exception left
    // behind.
    EXPECT_EQ(store.issue_token().error(), poisoned);
    EXPECT_EQ(store.validate_token(token), std::unexpected(poisoned));
    EXPECT_EQ(store.select_device("usb-2", "VQ72B"), std::unexpected(poisoned));
    EXPECT_EQ(store.clear_selected_device(), std::unexpected(poisoned));
    // This call has no error to return, so a poisoned store reads as having no selection although
    // "usb-1" was selected before.
    EXPECT_EQ(store.selected_device(), std::nullopt);
}

TEST(BridgeSessionStore, ConcurrentHandlesIssueValidateAndSelect) {
    const BridgeSessionStore store("0.2.1", 1);
    constexpr int threads = 8;
    constexpr int rounds = 200;
    std::vector<std::vector<std::string>> issued(threads);
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([handle = store, &mine = issued[t], t] {
                for (int i = 0; i < rounds; ++i) {
                    auto handshake = handle.issue_token();
                    ASSERT_TRUE(handshake.has_value());
                    EXPECT_TRUE(handle.validate_token(handshake->token).has_value());
                    mine.push_back(std::move(handshake->token));
                    const auto id = "usb-" + std::to_string(t);
                    ASSERT_TRUE(handle.select_device(id, "serial-" + id).has_value());
                    const auto selected = handle.selected_device();
                    ASSERT_TRUE(selected.has_value());
                    EXPECT_EQ(selected->second, "serial-" + selected->first);
                }
            });
        }
        for (auto& worker : workers) worker.join();
    }
    std::set<std::string> distinct;
    for (const auto& tokens : issued) {
        for (const auto& token : tokens) {
            EXPECT_TRUE(store.validate_token(token).has_value());
            distinct.insert(token);
        }
    }
    EXPECT_EQ(distinct.size(), std::size_t{threads * rounds});
}

}  // namespace
}  // namespace orvessa::session
