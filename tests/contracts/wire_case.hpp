#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace orvessa::contracts::testing {

// One record's serialised text against the exact bytes a client must see.
struct WireCase {
    const char* name;
    std::string actual;
    std::string expected;
};

inline void expect_wire_texts(std::span<const WireCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

}  // namespace orvessa::contracts::testing
