#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvessa::support {

// The whole content of a file as bytes, or the operating system's code of why it could not be
// read. Blocks; run it on the blocking pool from a coroutine.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// The same, failing with the operating system's description instead of its code.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace orvessa::support
