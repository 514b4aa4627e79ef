#pragma once

#include <string>

namespace orvessa::support {

// A refused request: the HTTP status and the exact plain-text message the client gets.
struct Refusal {
    unsigned status;
    std::string message;

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

}  // namespace orvessa::support
