#include "support/pruned_json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace orvessa::support {
namespace {

namespace json = boost::json;

// The events of boost::json::basic_parser turned into a value by a value_stack, as
// boost::json::parser does, except for the values of members the shape leaves out: their
// events are passed over, so nothing of them is built. Containers inside a member kept whole
// go to the stack as they come; only the containers a shape applies to are tracked, to count
// the members they keep.
class PruningBuilder {
public:
    // The limits of boost::json::parser, so that the same texts fail.
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    PruningBuilder(const JsonShape& root, unsigned char* temp, std::size_t temp_size)
        : root_(root), stack_({}, temp, temp_size) {}

    void reset(json::storage_ptr sp) { stack_.reset(std::move(sp)); }
    json::value release() { return stack_.release(); }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return open(true); }
    bool on_object_end(std::size_t n, json::error_code&) { return close(true, n); }
    bool on_array_begin(json::error_code&) { return open(false); }
    bool on_array_end(std::size_t n, json::error_code&) { return close(false, n); }

    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        if (skipped_ > 0) return true;
        if (whole_ > 0) {
            stack_.push_chars(part);
        } else {
            key_.append(part.data(), part.size());
        }
        return true;
    }

    bool on_key(json::string_view part, std::size_t, json::error_code&) {
        if (skipped_ > 0) return true;
        if (whole_ > 0) {
            stack_.push_key(part);
            return true;
        }
        json::string_view key = part;
        if (!key_.empty()) {
            key_.append(part.data(), part.size());
            key = key_;
        }
        Shaped& object = shaped_.back();
        const auto& members = object.shape->members;
        const auto kept = std::ranges::find_if(
            members, [key](const KeptMember& member) { return member.name == std::string_view(key.data(), key.size()); });
        if (kept == members.end()) {
            skip_value_ = true;
        } else {
            stack_.push_key(key);
            ++object.kept;
            member_shape_ = kept->shape;
        }
        key_.clear();
        return true;
    }

    bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
        if (skipped_ == 0 && !skip_value_) stack_.push_chars(part);
        return true;
    }
    bool on_string(json::string_view part, std::size_t, json::error_code&) {
        if (!skip_scalar()) stack_.push_string(part);
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t number, json::string_view, json::error_code&) {
        if (!skip_scalar()) stack_.push_int64(number);
        return true;
    }
    bool on_uint64(std::uint64_t number, json::string_view, json::error_code&) {
        if (!skip_scalar()) stack_.push_uint64(number);
        return true;
    }
    bool on_double(double number, json::string_view, json::error_code&) {
        if (!skip_scalar()) stack_.push_double(number);
        return true;
    }
    bool on_bool(bool flag, json::error_code&) {
        if (!skip_scalar()) stack_.push_bool(flag);
        return true;
    }
    bool on_null(json::error_code&) {
        if (!skip_scalar()) stack_.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // An open object or array that a shape applies to.
    struct Shaped {
        const JsonShape* shape;
        bool object;
        std::size_t kept = 0;  // members kept so far (objects only)
    };

    // Whether a string, number, boolean or null is passed over: inside a left-out member, or
    // as the whole value of one.
    bool skip_scalar() {
        if (skipped_ > 0) return true;
        if (!skip_value_) return false;
        skip_value_ = false;
        return true;
    }

    bool open(bool object) {
        if (skipped_ > 0) {
            ++skipped_;
        } else if (skip_value_) {
            skip_value_ = false;
            skipped_ = 1;
        } else if (whole_ > 0) {
            ++whole_;
        } else if (const JsonShape* shape = shape_of_next(); !shape) {
            whole_ = 1;
        } else {
            shaped_.push_back(Shaped{shape, object});
        }
        return true;
    }

    bool close(bool object, std::size_t n) {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        if (whole_ > 0) {
            --whole_;
        } else {
            if (object) n = shaped_.back().kept;
            shaped_.pop_back();
        }
        if (object) {
            stack_.push_object(n);
        } else {
            stack_.push_array(n);
        }
        return true;
    }

    // The shape of the value that starts now: the root's, a kept member's own, or, in an
    // array, the array's.
    const JsonShape* shape_of_next() const {
        if (shaped_.empty()) return &root_;
        return shaped_.back().object ? member_shape_ : shaped_.back().shape;
    }

    const JsonShape& root_;
    json::value_stack stack_;
    std::vector<Shaped> shaped_;
    std::string key_;                          // the parts of a key read so far
    const JsonShape* member_shape_ = nullptr;  // the shape of the last kept member
    std::size_t skipped_ = 0;                  // containers open inside a left-out value
    std::size_t whole_ = 0;                    // containers open inside a value kept whole
    bool skip_value_ = false;                  // the next value is a left-out member's
};

}  // namespace

json::value parse_pruned(std::string_view text, const JsonShape& shape, json::error_code& ec, json::storage_ptr sp,
                         const json::parse_options& options) {
    unsigned char temp[BOOST_JSON_STACK_BUFFER_SIZE];
    json::basic_parser<PruningBuilder> parser(options, shape, temp, sizeof temp);
    parser.handler().reset(std::move(sp));
    const std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && read < text.size()) ec = json::error::extra_data;
    if (ec) return nullptr;
    return parser.handler().release();
}

}  // namespace orvessa::support
