#pragma once

#include "discovery/mdns_querier.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace orvessa::testing {

// A querier served on a context of its own, run by a thread of its own, as a scan serves it on
// its executor; every call is made on that thread. Construct it inside the namespace whose
// interfaces the querier should see: the thread is started there.
class ServedQuerier {
public:
    explicit ServedQuerier(std::unique_ptr<discovery::MdnsQuerier> querier)
        : querier_(std::move(querier)), guard_(context_.get_executor()), thread_([this] { context_.run(); }) {
        call([this] {
            boost::asio::co_spawn(context_, querier_->serve(),
                                  boost::asio::bind_cancellation_slot(stop_.slot(), [this](std::exception_ptr) {
                                      served_.set_value();
                                  }));
        });
    }
    ~ServedQuerier() {
        call([this] { stop_.emit(boost::asio::cancellation_type::terminal); });
        served_.get_future().wait();
        guard_.reset();
        thread_.join();
    }
    ServedQuerier(const ServedQuerier&) = delete;
    ServedQuerier& operator=(const ServedQuerier&) = delete;

    std::expected<void, std::string> browse(std::string_view type) {
        return call([&] { return querier_->browse(type); });
    }
    std::optional<discovery::MdnsResolvedService> take_resolved(std::string_view type) {
        return call([&] { return querier_->take_resolved(type); });
    }
    void stop_browse(std::string_view type) {
        call([&] { querier_->stop_browse(type); });
    }

private:
    // Runs `work` on the querier's thread and waits for its result.
    template <class F>
    std::invoke_result_t<F> call(F work) {
        std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
        auto result = task.get_future();
        // Wrapped: Asio would take a bare packaged_task for a completion token.
        boost::asio::post(context_, [task = std::move(task)]() mutable { task(); });
        return result.get();
    }

    std::unique_ptr<discovery::MdnsQuerier> querier_;
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    boost::asio::cancellation_signal stop_;
    std::promise<void> served_;
    std::thread thread_;
};

}  // namespace orvessa::testing
