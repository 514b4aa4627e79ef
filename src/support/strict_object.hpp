#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::support {

// Reads the members of a JSON request object by name. Each read names a member it expects;
// `finish` then refuses any member that no read named. Failures say what is wrong as a short
// phrase such as "missing field `host`", for the body reader's shape refusal.
class StrictObject {
public:
    static std::expected<StrictObject, std::string> open(const boost::json::value& value);

    std::expected<std::string, std::string> string(std::string_view name);
    std::expected<std::uint16_t, std::string> u16(std::string_view name);
    std::expected<const boost::json::array*, std::string> array(std::string_view name);
    // The member's value; none when it is absent or null.
    const boost::json::value* optional(std::string_view name);

    std::expected<void, std::string> finish() const;

private:
    explicit StrictObject(const boost::json::object& object) : object_(&object) {}
    std::expected<const boost::json::value*, std::string> required(std::string_view name);

    const boost::json::object* object_;
    std::vector<std::string_view> known_;
};

}  // namespace orvessa::support
