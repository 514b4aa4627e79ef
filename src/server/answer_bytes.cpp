#include "server/answer_bytes.hpp"

namespace orvessa::server {

void append_response_header(std::string& out, const Response& response, std::string_view preset_fields) {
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
    out.append("\r\n");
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
