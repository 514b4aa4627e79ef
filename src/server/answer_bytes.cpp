#include "server/answer_bytes.hpp"

#include <string>

namespace orvessa::server {

namespace {

// The status line, the preset lines and the fields of `response`, without the empty line.
void append_status_and_fields(std::string& out, const Response& response, std::string_view preset_fields) {
    const unsigned version = response.version();
    const unsigned code = response.result_int();
    char start[] = "HTTP/1.1 200 ";
    start[5] = static_cast<char>('0' + version / 10);
    start[7] = static_cast<char>('0' + version % 10);
    start[9] = static_cast<char>('0' + code / 100);
    start[10] = static_cast<char>('0' + code / 10 % 10);
    start[11] = static_cast<char>('0' + code % 10);
    out.append(start, sizeof start - 1);
    out.append(response.reason());
    out.append("\r\n");
    out.append(preset_fields);
    append_fields(out, response);
}

// An informational (1xx) or 204 answer has no body by its status, and HTTP forbids it a
// Content-Length line.
bool without_length_line(const Response& response) {
    const unsigned code = response.result_int();
    return code / 100 == 1 || code == 204;
}

// Whether prepare_payload has more to do than to set the Content-Length: a Transfer-Encoding to
// mend, or a body where the status allows none, which it refuses.
bool needs_prepare_payload(const Response& response) {
    if (response.find(http::field::transfer_encoding) != response.end()) return true;
    const unsigned code = response.result_int();
    const bool bodiless = code / 100 == 1 || code == 204 || code == 304;
    return bodiless && !response.body().empty();
}

}  // namespace

void append_response_header(std::string& out, const Response& response, std::string_view preset_fields) {
    append_status_and_fields(out, response, preset_fields);
    out.append("\r\n");
}

void append_answer_header(std::string& out, Response& response, std::string_view preset_fields) {
    if (needs_prepare_payload(response)) {
        response.prepare_payload();
        if (without_length_line(response)) response.erase(http::field::content_length);
        append_response_header(out, response, preset_fields);
        return;
    }
    // prepare_payload replaces any Content-Length by one of the body's size as the last field;
    // the line is written here instead of stored, which would take an allocation per answer.
    response.erase(http::field::content_length);
    append_status_and_fields(out, response, preset_fields);
    if (without_length_line(response)) {
        out.append("\r\n");
        return;
    }
    out.append("Content-Length: ");
    out.append(std::to_string(response.body().size()));
    out.append("\r\n\r\n");
}

void append_fields(std::string& out, const Response& response) {
    for (const auto& field : response) {
        out.append(field.name_string());
        out.append(": ");
        out.append(field.value());
        out.append("\r\n");
    }
}

}  // namespace orvessa::server
