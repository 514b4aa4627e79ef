#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvessa::support {

// The whole content of a file as bytes, or the operating system's description of why it could
// not be read. Blocks; run it on the blocking pool from a coroutine.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace orvessa::support
