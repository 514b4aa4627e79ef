// README's route table against the router's, so that the two cannot drift apart.
#include "server/build_router.hpp"
#include "server/unconfigured_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvessa::server::readme_test {
namespace {

using Route = std::pair<std::string, std::string>;  // method, path

// The rows of the table under "## Routes": "| GET | `/health` | …".
std::vector<Route> readme_routes(const std::string& readme) {
    // The newlines on both sides make this match a whole line, so "### Routes" or "## Routes of
    // old" does not count. Without the heading the result is empty.
    const auto start = readme.find("\n## Routes\n");
    if (start == std::string::npos) return {};
    // The search starts one past the newline found above; from start itself it would find this
    // same heading and leave an empty section. With no later heading the section runs to the end
    // of the text.
    const auto end = readme.find("\n## ", start + 1);
    const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Capitals alone are taken as a method, which drops the "Method" heading row and the row of
    // dashes.
    static const std::regex row(R"(^\| *([A-Z]+) *\| *`([^`]+)` *\|)");
    std::vector<Route> routes;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row)) routes.emplace_back(match[1], match[2]);
    }
    return routes;
}

std::vector<Route> router_routes() {
    std::vector<Route> routes;
    for (const auto& route : build_router_with_state(testing::unconfigured_state())->routes()) {
        routes.emplace_back(std::string(http::to_string(route.method)), route.pattern);
    }
    return routes;
}

TEST(RouteTable, ReadmeListsEveryRoute) {
    std::ifstream file(ORVESSA_README);
    ASSERT_TRUE(file) << "cannot read " << ORVESSA_README;
    std::stringstream text;
    text << file.rdbuf();

    auto documented = readme_routes(text.str());
    auto served = router_routes();
    // A fixed count: adding or removing a route means changing this number as well as the README.
    ASSERT_EQ(served.size(), 17u);
    // The README may list routes in any order. Sorting also puts equal rows side by side, as
    // adjacent_find needs.
    std::ranges::sort(documented);
    std::ranges::sort(served);
    EXPECT_EQ(std::ranges::adjacent_find(documented), documented.end()) << "README lists a route twice";
    EXPECT_EQ(documented, served) << "README.md's route table and server/build_router.cpp disagree";
}

// The reader of the table itself: rows outside the section, and rows that are not routes, do
// not count.
TEST(RouteTable, ReadsOnlyTheRowsOfTheRoutesSection) {
    const std::string readme =
        "# Bridge\n| GET | `/elsewhere` | x |\n"
        "## Routes\n\n| Method | Path |\n|---|---|\n| GET | `/health` | none |\n"
        "| POST | `/devices/{id}/connect` | session |\n| word | `/not-a-method` |\n"
        "## CI\n| GET | `/after` | x |\n";
    EXPECT_EQ(readme_routes(readme), (std::vector<Route>{{"GET", "/health"}, {"POST", "/devices/{id}/connect"}}));
}

}  // namespace
}  // namespace orvessa::server::readme_test
