#pragma once

#include "server/http_types.hpp"

#include <string>

namespace orvessa::server {

// Appends the header of `response` to `out` as HTTP/1.1 puts it on the wire, byte for byte as
// Beast's serializer writes it: the status line with the response's reason (or the standard
// one), every field in the order it was set as "name: value", and the empty line. The body
// follows it unchanged; `out` keeps its capacity from answer to answer. `preset_fields`, lines
// made by append_fields, come right after the status line.
void append_response_header(std::string& out, const Response& response, std::string_view preset_fields = {});

// Appends the header that goes out with `response.body()`: the bytes of append_response_header
// after `response.prepare_payload()`, with the Content-Length line written but not added to
// the fields of `response` (any Content-Length it had is removed). An informational (1xx) or
// 204 answer gets no Content-Length line at all, as HTTP requires, where prepare_payload would
// set one of 0.
void append_answer_header(std::string& out, Response& response, std::string_view preset_fields = {});

// Appends the fields of `response` as header lines, "name: value\r\n" each, in order.
void append_fields(std::string& out, const Response& response);

}  // namespace orvessa::server
