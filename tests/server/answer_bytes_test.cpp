// The answer header written by the server, against the bytes Beast's own serializer writes for
// the same response.
#include "server/answer_bytes.hpp"
#include "server/bridge_http_guard.hpp"

#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

namespace orvessa::server {
namespace {

// Takes a copy, so the caller's response can still be used and compared after serialising.
std::string beast_bytes(Response response) {
    std::ostringstream out;
    out << response;
    return out.str();
}

// What Beast's prepare_payload leaves, less the Content-Length that it sets on 1xx and 204
// answers too, where HTTP forbids one.
void prepare_as_answered(Response& response) {
    response.prepare_payload();
    const unsigned code = response.result_int();
    if (code / 100 == 1 || code == 204) response.erase(http::field::content_length);
}

struct Case {
    const char* name;
    // A function and not a finished response, because the test needs two fresh ones:
    // prepare_payload changes the fields of the one it is called on.
    std::function<Response()> make;
};

TEST(AnswerBytesTest, HeaderAndBodyAreTheBytesOfBeastsSerializer) {
    const Case cases[] = {
        {"CORS answer", [] {
             auto response = empty_response(200).response;
             apply_cors_headers(response, "http://127.0.0.1:8081", true);
             return response;
         }},
        {"plain-text refusal", [] { return error_response(403, "Forbidden bridge CORS header").response; }},
        {"json", [] { return json_response(R"({"ok":true})").response; }},
        {"closing 1.0 answer",
         [] {
             auto response = empty_response(404).response;
             response.version(10);
             response.keep_alive(false);
             return response;
         }},
        {"own reason and an unusual status",
         [] {
             Response response{static_cast<http::status>(599), 11};
             response.reason("Odd");
             response.set(http::field::allow, "GET,HEAD");
             response.insert("x-repeated", "1");
             response.insert("x-repeated", "2");
             return response;
         }},
        {"switching protocols", [] {
             Response response{http::status::switching_protocols, 11};
             response.set(http::field::upgrade, "websocket");
             response.set(http::field::connection, "Upgrade");
             return response;
         }},
        {"a stale length before other fields", [] {
             auto response = json_response(R"({"ok":false})").response;
             response.set(http::field::content_length, "3");
             response.set(http::field::cache_control, "no-store");
             return response;
         }},
        {"chunked transfer coding", [] {
             auto response = error_response(500, "Failed").response;
             response.set(http::field::transfer_encoding, "gzip, chunked");
             return response;
         }},
    };
    for (const auto& c : cases) {
        // As written by the server: the length line written but not stored.
        auto answered = c.make();
        std::string answer;
        append_answer_header(answer, answered);
        answer += answered.body();

        auto response = c.make();
        prepare_as_answered(response);
        std::string written;
        append_response_header(written, response);
        written += response.body();
        const auto expected = beast_bytes(response);
        EXPECT_EQ(written, expected) << c.name;
        EXPECT_EQ(answer, expected) << c.name;
    }
}

// A body where the status allows none is refused as prepare_payload refuses it.
TEST(AnswerBytesTest, BodyOnABodilessStatusIsRefused) {
    // Status 204 allows no content, yet the body holds "not empty".
    auto response = error_response(204, "not empty").response;
    std::string out;
    EXPECT_THROW(append_answer_header(out, response), std::invalid_argument);
}

// The preflight answer with its ready-made CORS lines, first and again on the same thread, is
// the answer with the same fields set the usual way, also once the connection adds its own.
TEST(AnswerBytesTest, PresetCorsFieldsWriteTheSameBytes) {
    for (const bool private_network : {false, true}) {
        for (const char* origin : {"http://127.0.0.1:8081", "chrome-extension://abcdefghijklmnopabcdefghijklmnop",
                                   "http://localhost:8082"}) {
            for (int time = 0; time < 2; ++time) {
                auto answer = cors_response(204, origin, private_network);
                EXPECT_FALSE(answer.preset_fields.empty()) << origin;
                auto expected = empty_response(204).response;
                apply_cors_headers(expected, origin, private_network);
                answer.response.keep_alive(false);
                expected.keep_alive(false);
                prepare_as_answered(expected);
                std::string written;
                append_answer_header(written, answer.response, answer.preset_fields);
                EXPECT_EQ(written, beast_bytes(expected)) << origin << " private network " << private_network;
            }
        }
    }
}

// Informational and 204 answers carry no Content-Length, also when one was set on them; every
// other answer, empty or not, carries its body's.
TEST(AnswerBytesTest, OnlyAnswersWithoutBodyByStatusLackALength) {
    const struct {
        unsigned status;
        const char* stale_length;  // a Content-Length set before, or none
        bool with_preset_fields;
        bool length_line;
    } cases[] = {
        {101, nullptr, false, false}, {101, "0", false, false},  {204, nullptr, false, false},
        {204, "0", true, false},      {204, "12", false, false}, {100, nullptr, false, false},
        {200, nullptr, false, true},  {304, nullptr, false, true}, {404, "7", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.stale_length ? " with a set length" : ""));
        auto answer = c.with_preset_fields ? cors_response(c.status, "http://127.0.0.1:8081", false)
                                           : empty_response(c.status);
        if (c.stale_length) answer.response.set(http::field::content_length, c.stale_length);
        std::string out;
        append_answer_header(out, answer.response, answer.preset_fields);
        EXPECT_TRUE(out.ends_with("\r\n\r\n")) << out;
        EXPECT_EQ(out.find("Content-Length") != std::string::npos, c.length_line) << out;
        // The one line, of the empty body: a length set before is never sent.
        if (c.length_line) EXPECT_NE(out.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << out;
    }
}

TEST(AnswerBytesTest, AppendsAfterWhatTheBufferHolds) {
    auto response = empty_response(204).response;
    std::string out = "kept";
    // Prepares nothing beforehand: the response has no stored fields, so no length line appears
    // and the header is just the status line and the blank line after "kept".
    append_response_header(out, response);
    EXPECT_EQ(out, "keptHTTP/1.1 204 No Content\r\n\r\n");
}

}  // namespace
}  // namespace orvessa::server
