#pragma once

#include <string_view>

namespace orvessa::diagnostics {

// True when the bytes begin with a ZIP local file header signature, "PK" 03 04.
bool has_zip_signature(std::string_view bytes);

}  // namespace orvessa::diagnostics
