/*
 * Turns a request body into a JSON value or a refusal. The text is parsed twice: once into a
 * value, then, only if that succeeded, by an event parser that builds nothing and looks for
 * repeated keys, since the finished value no longer shows them.
 */
#include "server/json_body.hpp"

#include "support/text.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include <set>
#include <vector>

namespace orvessa::server {
namespace {

namespace json = boost::json;

// Parameters are cut off at the first ";" and case is ignored, so "Application/JSON;
// charset=utf-8" passes as "application/json". Without a ";" `find` gives npos and `substr` keeps
// the whole value. The size test turns down a bare "+json", while "problem+json" passes.
bool is_json_content_type(std::optional<std::string_view> header) {
    if (!header) return false;
    auto essence = support::ascii_lower(support::trim(header->substr(0, header->find(';'))));
    const auto slash = essence.find('/');
    if (slash == std::string::npos) return false;
    const std::string_view type = std::string_view(essence).substr(0, slash);
    const std::string_view subtype = std::string_view(essence).substr(slash + 1);
    return type == "application" && (subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json")));
}

// Walks a document already known to be valid JSON and stops at the first object member
// whose key repeats an earlier key of the same object.
class DuplicateKeyFinder {
public:
    // The parser requires these four limits of its handler; the largest value of the type means no
    // limit here.
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    std::optional<std::string> duplicate;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        keys_.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        keys_.pop_back();
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t, json::error_code&) { return true; }
    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        key_.append(part.data(), part.size());
        return true;
    }
    bool on_key(json::string_view part, std::size_t, json::error_code& ec) {
        key_.append(part.data(), part.size());
        const bool fresh = keys_.back().insert(key_).second;
        if (!fresh) {
            duplicate = std::move(key_);
            ec = json::error::extra_data;
        }
        // Needed after every key, or the next one would be appended to this one.
        key_.clear();
        return fresh;
    }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
    bool on_double(double, json::string_view, json::error_code&) { return true; }
    bool on_bool(bool, json::error_code&) { return true; }
    bool on_null(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // One set per open object, innermost last. In {"a":{"b":1},"b":2} the inner set is dropped at
    // its brace, so the outer "b" is new.
    std::vector<std::set<std::string>> keys_;
    std::string key_;
};

std::optional<std::string> find_duplicate_key(std::string_view text) {
    json::basic_parser<DuplicateKeyFinder> parser{json::parse_options{}};
    json::error_code ec;
    // False says that no more text follows. `ec` is not read, because a stop on a repeat shows in
    // `duplicate`.
    parser.write_some(false, text.data(), text.size(), ec);
    return std::move(parser.handler().duplicate);
}

}  // namespace

support::Refusal shape_refusal(const std::string& detail) {
    return {422, "Failed to deserialize the JSON body into the target type: " + detail};
}

std::expected<json::value, support::Refusal> read_json_body(const RouteRequest& request) {
    if (!is_json_content_type(printable_header(request.http, "content-type"))) {
        return std::unexpected(support::Refusal{415, "Expected request with `Content-Type: application/json`"});
    }
    // Must come before parsing: the body was not read, so parsing it would not judge what the
    // client sent.
    if (request.body_too_large) {
        return std::unexpected(support::Refusal{413, "Failed to buffer the request body: length limit exceeded"});
    }
    const std::string& body = request.http.body();
    json::error_code ec;
    auto value = json::parse(body, ec);
    if (ec) {
        return std::unexpected(support::Refusal{400, "Failed to parse the request body as JSON: " + ec.message()});
    }
    if (auto duplicate = find_duplicate_key(body)) {
        return std::unexpected(shape_refusal("duplicate field `" + *duplicate + "`"));
    }
    return value;
}

}  // namespace orvessa::server
