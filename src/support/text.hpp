#pragma once

#include <string>
#include <string_view>

namespace orvessa::support {

// Takes the first line off `text` and yields it: the bytes before the first line feed (all of
// `text` when there is none); `text` keeps what follows that line feed. The line keeps any
// carriage return before the line feed; each caller decides what else a line end holds.
std::string_view take_line(std::string_view& text);

// Removes Unicode white space (as UTF-8) from both ends.
std::string_view trim(std::string_view text);

// A header value counts as present only when every byte is a tab or lies in 0x20..0x7E.
bool is_printable_header_value(std::string_view value);

// ASCII-only case mapping; other bytes pass unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// Decodes bytes as UTF-8, replacing every maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// A text's debug form, as an error message is shown after "Error: ": in double quotes, with
// \" \\ \n \r \t \0 and \u{hex} for the other control characters. (A log line quotes an
// outside value its own way, see logging.cpp.)
std::string debug_quoted(std::string_view text);

}  // namespace orvessa::support
