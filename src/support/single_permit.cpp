/*
 * Guards one piece of work with a shared atomic flag, which try_acquire sets and the returned Held
 * clears.
 */
#include "support/single_permit.hpp"

namespace orvessa::support {

SinglePermit::SinglePermit() : taken_(std::make_shared<std::atomic<bool>>(false)) {}

std::optional<SinglePermit::Held> SinglePermit::try_acquire() const {
    // The exchange tests and sets in one step, so of two racing callers only one sees false and
    // wins.
    if (taken_->exchange(true, std::memory_order_acquire)) return std::nullopt;
    return Held(taken_);
}

SinglePermit::Held& SinglePermit::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        release();
        taken_ = std::move(other.taken_);
    }
    return *this;
}

SinglePermit::Held::~Held() { release(); }

void SinglePermit::Held::release() noexcept {
    // A moved-from holder has no flag and gives nothing back.
    if (taken_) taken_->store(false, std::memory_order_release);
    taken_.reset();
}

}  // namespace orvessa::support
