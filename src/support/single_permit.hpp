#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace orvessa::support {

// One permit shared by every copy of the handle: whoever holds it may do the one piece of work
// that must never run twice at once. Taking it never waits.
class SinglePermit {
public:
    // Holding the permit; it is given back when the holder is destroyed.
    class Held {
    public:
        Held(Held&& other) noexcept = default;
        Held& operator=(Held&& other) noexcept;
        ~Held();

    private:
        friend class SinglePermit;
        explicit Held(std::shared_ptr<std::atomic<bool>> taken) : taken_(std::move(taken)) {}
        void release() noexcept;
        std::shared_ptr<std::atomic<bool>> taken_;
    };

    SinglePermit();

    // The permit when it is free, else none (the caller is refused, not queued).
    std::optional<Held> try_acquire() const;

private:
    std::shared_ptr<std::atomic<bool>> taken_;
};

}  // namespace orvessa::support
