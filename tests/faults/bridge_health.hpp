#pragma once

#include "fixtures/net_namespace.hpp"

#include <string>

namespace orvessa::faults {

// GET /health on a fresh connection to the bridge's port in `ns`, as a command-line client asks
// it: the whole answer, or empty when none came within 10 seconds (a bridge that cannot accept
// must fail the test, not block it).
std::string bounded_health(const testing::NetNamespace& ns);

// True when `answer` is a 200 health record.
bool healthy(const std::string& answer);

// True when `answer` is a 200 health record that found the pinned adb: the bridge had the
// descriptors to run it.
bool healthy_with_adb(const std::string& answer);

}  // namespace orvessa::faults
