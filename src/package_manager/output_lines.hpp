#pragma once

#include <string_view>
#include <vector>

namespace orvessa::package_manager {

// The lines of a device command's output (ending at line feeds), each trimmed of white space,
// which also drops the carriage return of a CR LF line end.
std::vector<std::string_view> trimmed_lines(std::string_view output);

}  // namespace orvessa::package_manager
