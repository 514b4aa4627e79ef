#pragma once

#include "support/refusal.hpp"

#include <expected>
#include <string_view>

namespace orvessa::security {

// Guards against DNS rebinding: the only Host the bridge answers is "127.0.0.1:38950"
// (surrounding white space ignored, letters compared without regard to case). Pass "" when
// the header is absent or not printable. Refuses with 403 "Forbidden bridge host".
std::expected<void, support::Refusal> validate_host(std::string_view host);

}  // namespace orvessa::security
