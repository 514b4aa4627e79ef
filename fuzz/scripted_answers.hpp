#pragma once

// A stand-in for the HTTP client of a controller import whose answers come from the fuzz input,
// so that a target drives a whole JSON-RPC conversation without a socket.
//
// The script is one answer per line, taken call by call:
//   <body>           status 200 with the body
//   @<status> <body> that status with the body (for example "@401 ", "@302 {}")
//   !<kind>          a failed request: c connect failed, t timed out, l body too large, any
//                    other character a broken transport
// In a body, every "$ID" becomes the id of the request being answered, so an answer can match
// its call wherever the call falls. A call after the last line fails to connect.
//
// Every request must be a JSON object whose "id" counts 1, 2, 3 ... from the first call.

#include "support/http_send.hpp"
#include "support/json_rpc_id.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::fuzzing {

class ScriptedAnswers {
public:
    explicit ScriptedAnswers(std::string_view script) : state_(std::make_shared<State>()) {
        state_->script = script;
    }

    support::HttpSend send() const {
        return [state = state_](support::HttpRequest request) { return answer(state, std::move(request)); };
    }

    // The request documents in the order they were sent, and the requests themselves.
    const std::vector<boost::json::object>& documents() const { return state_->documents; }
    const std::vector<support::HttpRequest>& requests() const { return state_->requests; }

private:
    struct State {
        std::string_view script;
        std::vector<boost::json::object> documents;
        std::vector<support::HttpRequest> requests;
    };

    static std::string with_id(std::string_view body, std::uint64_t id) {
        constexpr std::string_view marker = "$ID";
        const std::string text = std::to_string(id);
        std::string out;
        for (auto at = body.find(marker); at != std::string_view::npos; at = body.find(marker)) {
            out.append(body.substr(0, at)).append(text);
            body.remove_prefix(at + marker.size());
        }
        return out.append(body);
    }

    static support::HttpResult next(State& state, std::uint64_t id) {
        if (state.script.empty()) return std::unexpected(support::HttpFailure{support::HttpFailureKind::connect_failed, "end of script"});
        const auto end = state.script.find('\n');
        std::string_view line = state.script.substr(0, end);
        state.script.remove_prefix(end == std::string_view::npos ? state.script.size() : end + 1);

        if (line.starts_with('!')) {
            const char kind = line.size() > 1 ? line[1] : 'x';
            return std::unexpected(support::HttpFailure{kind == 'c'   ? support::HttpFailureKind::connect_failed
                                                        : kind == 't' ? support::HttpFailureKind::timed_out
                                                        : kind == 'l' ? support::HttpFailureKind::body_too_large
                                                                      : support::HttpFailureKind::transport,
                                                        "scripted failure"});
        }
        unsigned status = 200;
        if (line.starts_with('@')) {
            line.remove_prefix(1);
            // Without digits the status stays 200.
            const auto digits_end = std::from_chars(line.data(), line.data() + line.size(), status).ptr;
            line.remove_prefix(digits_end - line.data());
            if (line.starts_with(' ')) line.remove_prefix(1);
        }
        return support::HttpAnswer{status, {}, with_id(line, id)};
    }

    static boost::asio::awaitable<support::HttpResult> answer(std::shared_ptr<State> state,
                                                              support::HttpRequest request) {
        boost::system::error_code ec;
        auto document = boost::json::parse(request.body, ec);
        if (ec || !document.is_object()) std::abort();
        const std::uint64_t number = state->documents.size() + 1;
        if (!support::is_answer_to(document.get_object().if_contains("id"), number)) std::abort();
        state->documents.push_back(std::move(document.get_object()));
        state->requests.push_back(std::move(request));
        co_return next(*state, number);
    }

    std::shared_ptr<State> state_;
};

}  // namespace orvessa::fuzzing
