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

// Appends the fields of `response` as header lines, "name: value\r\n" each, in order.
void append_fields(std::string& out, const Response& response);

}  // namespace orvessa::server
