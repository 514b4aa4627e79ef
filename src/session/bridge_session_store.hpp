#pragma once

#include "contracts/bridge_session.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvessa::session {

// The tokens and the selected device, shared by every handle on one store.
struct BridgeSessionState;

// The bridge's session tokens and its one selected device, kept in memory only.
//
// A copy is another handle on the same state, so every route sees the same tokens and the same
// selection. Each operation holds the state's lock only for its own short work on memory. When an
// earlier holder failed while holding the lock, the state is no longer used: issuing, validating,
// selecting and clearing fail with "Session store lock poisoned" and no selection is reported.
class BridgeSessionStore {
public:
    // The wall clock that stamps and ages tokens.
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    BridgeSessionStore(std::string bridge_version, std::uint16_t protocol_version,
                       WallClock clock = std::chrono::system_clock::now);

    // A handle on this store's tokens and selection that issues and accepts tokens of another
    // bridge and protocol version; each handle refuses the other's tokens as a protocol mismatch.
    BridgeSessionStore for_protocol(std::string bridge_version,
                                    std::uint16_t protocol_version) const;

    // Issues a fresh token of 32 secure random bytes, valid for 900 seconds, after dropping every
    // token whose expiry is not later than now.
    std::expected<contracts::BridgeSessionHandshake, std::string> issue_token() const;

    // Succeeds when `token` (compared exactly) was issued under this store's protocol version and
    // has not expired. Tokens that expired before now are dropped first.
    std::expected<void, std::string> validate_token(std::string_view token) const;

    // Makes the device with `id` and `serial` the bridge's selection, replacing any earlier one.
    std::expected<void, std::string> select_device(std::string id, std::string serial) const;

    // The selected device's id and serial, if any.
    std::optional<std::pair<std::string, std::string>> selected_device() const;

    // Drops the selection; succeeds also when nothing was selected.
    std::expected<void, std::string> clear_selected_device() const;

    // How many tokens are kept: issued and not yet purged (0 once the lock is poisoned).
    std::size_t kept_tokens() const;

private:
    BridgeSessionStore(std::string bridge_version, std::uint16_t protocol_version, WallClock clock,
                       std::shared_ptr<BridgeSessionState> state);

    std::string bridge_version_;
    std::uint16_t protocol_version_;
    WallClock clock_;
    std::shared_ptr<BridgeSessionState> state_;
};

}  // namespace orvessa::session
