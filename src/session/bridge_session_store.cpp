#include "session/bridge_session_store.hpp"

#include "platform/secure_random.hpp"

#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace orvessa::session {

namespace {

constexpr std::chrono::seconds token_lifetime{900};
constexpr std::size_t token_bytes = 32;

using TimePoint = std::chrono::system_clock::time_point;

// The tokens in the order they expire, soonest first; each names its token by a view of the key
// that the token table holds, which stays put for as long as the token is kept.
using ExpiryOrder = std::multimap<TimePoint, std::string_view>;

struct TokenEntry {
    TimePoint expires_at;
    std::uint16_t protocol_version;
    ExpiryOrder::iterator in_expiry_order;
};

// Lets the token table be searched with a string_view, without building a string per check.
struct TokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view token) const { return std::hash<std::string_view>{}(token); }
};

// Fills the token bytes from the kernel's secure random source.
std::expected<std::array<unsigned char, token_bytes>, std::string> secure_random_bytes() {
    std::array<unsigned char, token_bytes> bytes{};
    if (const int error = platform::fill_secure_random(bytes); error != 0)
        return std::unexpected(std::system_category().message(error));
    return bytes;
}

std::string lower_hex(const std::array<unsigned char, token_bytes>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        // High half first, so the byte 0xA3 becomes "a3" and 32 bytes make 64 characters.
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Whole seconds since the Unix epoch; 0 while the clock stands before the epoch.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now,
                           std::chrono::system_clock::time_point at) {
    // The test is on `now`, not `at`: with the clock 10 seconds before the epoch, a 900-second
    // expiry lies at 890, yet 0 is reported.
    if (now < std::chrono::system_clock::time_point{}) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count());
}

constexpr char lock_poisoned[] = "Session store lock poisoned";

}  // namespace

struct BridgeSessionState {
    std::mutex mutex;
    bool poisoned = false;
    std::optional<std::pair<std::string, std::string>> selected;
    // Every token issued and not yet purged. A handshake adds one and nothing caps their number,
    // so neither issuing nor checking walks them: a check is one lookup, and purging takes the
    // expired ones from the front of the expiry order, each once.
    std::unordered_map<std::string, TokenEntry, TokenHash, std::equal_to<>> tokens;
    ExpiryOrder expiry_order;

    // Drops the tokens whose expiry lies before `now` or, with `including_now`, at `now` too.
    void purge_expired(TimePoint now, bool including_now) {
        while (!expiry_order.empty()) {
            const auto soonest = expiry_order.begin();
            if (soonest->first > now || (soonest->first == now && !including_now)) break;
            const auto token = tokens.find(soonest->second);
            expiry_order.erase(soonest);
            tokens.erase(token);
        }
    }

    // Keeps `token` until `expires_at`, replacing a kept token of the same text.
    void insert(std::string token, TimePoint expires_at, std::uint16_t protocol_version) {
        if (const auto kept = tokens.find(token); kept != tokens.end()) {
            expiry_order.erase(kept->second.in_expiry_order);
            tokens.erase(kept);
        }
        // The table's node is made first, so that the order's view names the key it keeps.
        const auto added = tokens.try_emplace(std::move(token), TokenEntry{expires_at, protocol_version, {}}).first;
        try {
            added->second.in_expiry_order = expiry_order.emplace(expires_at, added->first);
        } catch (...) {
            tokens.erase(added);
            throw;
        }
    }

    // Runs `work` under the lock and reports whether it ran. A `work` that throws leaves the
    // state poisoned, as it may have been left half changed; poisoned state is never used again.
    template <class Work>
    bool use(Work&& work) {
        // The mutex is not recursive, so `work` must not call `use` again. The flag is read only
        // once the lock is held.
        std::lock_guard lock(mutex);
        if (poisoned) return false;
        try {
            work();
        } catch (...) {
            poisoned = true;
            // The caller whose work threw sees the exception itself; only later callers get false.
            throw;
        }
        return true;
    }
};

BridgeSessionStore::BridgeSessionStore(std::string bridge_version, std::uint16_t protocol_version,
                                       WallClock clock)
    : BridgeSessionStore(std::move(bridge_version), protocol_version, std::move(clock),
                         std::make_shared<BridgeSessionState>()) {}

BridgeSessionStore::BridgeSessionStore(std::string bridge_version, std::uint16_t protocol_version,
                                       WallClock clock, std::shared_ptr<BridgeSessionState> state)
    : bridge_version_(std::move(bridge_version)),
      protocol_version_(protocol_version),
      clock_(std::move(clock)),
      state_(std::move(state)) {}

BridgeSessionStore BridgeSessionStore::for_protocol(std::string bridge_version,
                                                    std::uint16_t protocol_version) const {
    // The clock is copied but the state is shared, so a failure that poisons it through one handle
    // disables the other too.
    return BridgeSessionStore(std::move(bridge_version), protocol_version, clock_, state_);
}

std::expected<contracts::BridgeSessionHandshake, std::string>
BridgeSessionStore::issue_token() const {
    const auto bytes = secure_random_bytes();
    if (!bytes) return std::unexpected("Could not generate bridge session: " + bytes.error());
    auto token = lower_hex(*bytes);

    contracts::BridgeSessionHandshake handshake{
        .token = token,
        .bridge_version = bridge_version_,
        .protocol_version = protocol_version_,
    };
    const bool issued = state_->use([&] {
        const auto now = clock_();
        const auto expires_at = now + token_lifetime;
        state_->purge_expired(now, true);
        state_->insert(std::move(token), expires_at, protocol_version_);
        handshake.expires_at = unix_seconds(now, expires_at);
    });
    if (!issued) return std::unexpected(lock_poisoned);
    return handshake;
}

std::expected<void, std::string> BridgeSessionStore::validate_token(std::string_view token) const {
    std::expected<void, std::string> outcome;
    const bool checked = state_->use([&] {
        const auto now = clock_();
        state_->purge_expired(now, false);
        const auto found = state_->tokens.find(token);
        if (found == state_->tokens.end()) {
            outcome = std::unexpected("Missing or invalid bridge session token");
        } else if (found->second.protocol_version != protocol_version_) {
            outcome = std::unexpected("Bridge session protocol mismatch");
        }
    });
    if (!checked) return std::unexpected(lock_poisoned);
    return outcome;
}

std::expected<void, std::string> BridgeSessionStore::select_device(std::string id,
                                                                   std::string serial) const {
    // The pair is built before the lock so that storing it only moves.
    auto selection = std::make_pair(std::move(id), std::move(serial));
    if (!state_->use([&] { state_->selected = std::move(selection); })) {
        return std::unexpected(lock_poisoned);
    }
    return {};
}

std::optional<std::pair<std::string, std::string>> BridgeSessionStore::selected_device() const {
    std::optional<std::pair<std::string, std::string>> selection;
    // The result of `use` is ignored on purpose of the return type: poisoned state and no
    // selection both give an empty optional. The pair is copied under the lock, so the caller's
    // copy is unaffected by later changes.
    state_->use([&] { selection = state_->selected; });
    return selection;
}

std::expected<void, std::string> BridgeSessionStore::clear_selected_device() const {
    if (!state_->use([&] { state_->selected.reset(); })) return std::unexpected(lock_poisoned);
    return {};
}

std::size_t BridgeSessionStore::kept_tokens() const {
    std::size_t kept = 0;
    state_->use([&] { kept = state_->tokens.size(); });
    return kept;
}

}  // namespace orvessa::session
