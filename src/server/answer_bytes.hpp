#pragma once

#include "server/http_types.hpp"

#include <string>

namespace orvessa::server {

// Appends the header of `response` to `out` as HTTP/1.1 puts it on the wire, byte for byte as
// Beast's serializer writes it: the status line with the response's reason (or the standard
// one), every field in the order it was set as "name: value", and the empty line. The body
// follows it unchanged; `out` keeps its capacity from answer to answer.
void append_response_header(std::string& out, const Response& response);

}  // namespace orvessa::server
