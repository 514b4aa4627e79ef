#include "support/move_only_function.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvessa::support {
namespace {

// A completion handler owns move-only state (a coroutine's handler, a held lock) and is called
// with a move-only value; the state lives on in the function across calls and moves.
TEST(MoveOnlyFunction, KeepsMoveOnlyStateAcrossCallsAndMoves) {
    auto calls = std::make_unique<std::vector<std::string>>();
    auto* seen = calls.get();
    MoveOnlyFunction<std::size_t(std::unique_ptr<std::string>)> record =
        [calls = std::move(calls)](std::unique_ptr<std::string> value) {
            calls->push_back(std::move(*value));
            return calls->size();
        };
    ASSERT_TRUE(record);
    EXPECT_EQ(record(std::make_unique<std::string>("first")), 1u);

    MoveOnlyFunction<std::size_t(std::unique_ptr<std::string>)> moved = std::move(record);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved(std::make_unique<std::string>("second")), 2u);

    MoveOnlyFunction<std::size_t(std::unique_ptr<std::string>)> assigned;
    EXPECT_FALSE(assigned);
    assigned = std::move(moved);
    ASSERT_TRUE(assigned);
    EXPECT_EQ(assigned(std::make_unique<std::string>("third")), 3u);
    EXPECT_EQ(*seen, (std::vector<std::string>{"first", "second", "third"}));
}

// The state is destroyed with the last function that holds it, not before and not twice.
TEST(MoveOnlyFunction, DestroysItsStateWithTheFunction) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    {
        MoveOnlyFunction<void()> holder = [kept = std::move(alive), owner = std::make_unique<int>(7)] {};
        MoveOnlyFunction<void()> next = std::move(holder);
        next();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace orvessa::support
