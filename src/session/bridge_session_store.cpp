/*
 * Issues short-lived random tokens, checks them, and remembers one selected device, all in memory.
 * The store object is a thin handle holding a version, a clock and a shared pointer to the state,
 * which is why const methods can change that state. Work on the state goes through one locked
 * helper that returns false once an earlier callback has thrown, and callers turn that into an
 * error or an empty result. Expired tokens are removed only as a side effect of issuing or
 * validating, since no timer runs here.
 */
#include "session/bridge_session_store.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

namespace orvessa::session {

namespace {

constexpr std::chrono::seconds token_lifetime{900};
constexpr std::size_t token_bytes = 32;

struct TokenEntry {
    std::chrono::system_clock::time_point expires_at;
    std::uint16_t protocol_version;
};

// Fills the token bytes from the kernel's secure random source.
std::expected<std::array<unsigned char, token_bytes>, std::string> secure_random_bytes() {
    std::array<unsigned char, token_bytes> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, so each pass requests only the rest,
    // starting after what is already filled.
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered bytes; this is no failure, so the
            // same request is made again.
            if (errno == EINTR) continue;
            return std::unexpected(std::system_category().message(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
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
    // The transparent comparator lets a string_view be looked up without building a string.
    std::map<std::string, TokenEntry, std::less<>> tokens;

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
    // Drawn before the lock is taken, so a failure here leaves the state untouched.
    const auto bytes = secure_random_bytes();
    if (!bytes) return std::unexpected("Could not generate bridge session: " + bytes.error());
    auto token = lower_hex(*bytes);

    contracts::BridgeSessionHandshake handshake{
        .token = token,
        .bridge_version = bridge_version_,
        .protocol_version = protocol_version_,
    };
    const bool issued = state_->use([&] {
        // The clock is read inside the locked work, so one that throws poisons the state.
        const auto now = clock_();
        const auto expires_at = now + token_lifetime;
        std::erase_if(state_->tokens,
                      [&](const auto& item) { return item.second.expires_at <= now; });
        // The handshake already has its own copy of the token, so this one can be moved into the
        // map.
        state_->tokens.insert_or_assign(std::move(token),
                                        TokenEntry{expires_at, protocol_version_});
        handshake.expires_at = unix_seconds(now, expires_at);
    });
    if (!issued) return std::unexpected(lock_poisoned);
    return handshake;
}

std::expected<void, std::string> BridgeSessionStore::validate_token(std::string_view token) const {
    std::expected<void, std::string> outcome;
    const bool checked = state_->use([&] {
        const auto now = clock_();
        // Strictly earlier, unlike in issuing: a token expiring at second 1900 still validates at
        // exactly 1900, unless an issue at that instant has dropped it.
        std::erase_if(state_->tokens,
                      [&](const auto& item) { return item.second.expires_at < now; });
        const auto found = state_->tokens.find(token);
        if (found == state_->tokens.end()) {
            outcome = std::unexpected("Missing or invalid bridge session token");
        } else if (found->second.protocol_version != protocol_version_) {
            // The token stays in the map, so a handle with the matching version can still validate
            // it.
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

}  // namespace orvessa::session
