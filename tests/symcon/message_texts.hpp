#pragma once

#include <string>

#include "symcon/messages.hpp"

namespace orvessa::symcon::testing {

// The messages the tests expect as failures, as the strings a failed result carries.
inline const std::string unreadable(messages::unreadable);
inline const std::string changed(messages::changed);
inline const std::string too_large(messages::too_large);

}  // namespace orvessa::symcon::testing
