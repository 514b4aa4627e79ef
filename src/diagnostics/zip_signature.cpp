/*
 * Checks the leading four bytes only; shorter input gives false.
 */
#include "diagnostics/zip_signature.hpp"

namespace orvessa::diagnostics {

bool has_zip_signature(std::string_view bytes) {
    return bytes.starts_with(std::string_view("PK\x03\x04", 4));
}

}  // namespace orvessa::diagnostics
