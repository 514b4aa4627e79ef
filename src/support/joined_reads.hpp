#pragma once

#include "support/checked.hpp"
#include "support/wake_up.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <map>
#include <memory>
#include <optional>

namespace orvessa::support {

// What one walk has read of a peer by key, each key read at most once: the first to ask reads
// it, whoever asks while that read is in flight joins it, and later askers get the stored
// outcome, failure included. Used by the coroutines of one executor.
template <class Key, class Value>
class JoinedReads {
public:
    // The outcome for `key`, read by `read()` (a coroutine giving Checked<Value>) when nobody
    // has asked for it yet. The value stays in place as long as this object does.
    template <class Read>
    boost::asio::awaitable<Checked<const Value*>> get(const Key& key, Read read) {
        auto found = entries_.find(key);
        if (found == entries_.end()) co_return co_await first_read(key, std::move(read));
        // Held here, as the entry goes if its read is abandoned.
        const std::shared_ptr<WakeUp> done = found->second.done;
        while (!found->second.outcome) {
            co_await done->wait();
            found = entries_.find(key);
            // The read was abandoned (its walk is being cancelled): so is this one.
            if (found == entries_.end()) throw boost::system::system_error(boost::asio::error::operation_aborted);
        }
        co_return outcome_of(*found->second.outcome);
    }

    // Whether `key` was asked for, whether or not its read has ended.
    bool asked(const Key& key) const { return entries_.contains(key); }
    // The number of keys asked for.
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::optional<Checked<Value>> outcome;
        std::shared_ptr<WakeUp> done;  // while the read is in flight
    };

    static Checked<const Value*> outcome_of(const Checked<Value>& outcome) {
        if (!outcome) return std::unexpected(outcome.error());
        return &*outcome;
    }

    template <class Read>
    boost::asio::awaitable<Checked<const Value*>> first_read(const Key& key, Read read) {
        auto executor = co_await boost::asio::this_coro::executor;
        auto done = std::make_shared<WakeUp>(std::move(executor));
        auto entry = entries_.emplace(key, Entry{std::nullopt, done}).first;
        std::exception_ptr thrown;
        std::optional<Checked<Value>> outcome;
        try {
            auto reading = read();
            auto value = co_await std::move(reading);
            outcome.emplace(std::move(value));
        } catch (...) {
            thrown = std::current_exception();
        }
        if (thrown) {
            entries_.erase(entry);
            done->notify_all();
            std::rethrow_exception(thrown);
        }
        entry->second.outcome = std::move(outcome);
        done->notify_all();
        // Only a read in flight needs its signal; the stored outcome keeps no timer, so the
        // reads may outlive the context they were made on.
        entry->second.done.reset();
        co_return outcome_of(*entry->second.outcome);
    }

    std::map<Key, Entry> entries_;
};

}  // namespace orvessa::support
