#include "support/task_failure.hpp"

#include "support/logging.hpp"

#include <spdlog/logger.h>

namespace orvessa::support {

void log_task_failure(std::string_view target, std::string_view what, std::exception_ptr failure) {
    const auto logger = logger_for(target);
    if (!logger->should_log(spdlog::level::debug)) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        logger->debug("{} ended by an exception: {}", what, e.what());
    } catch (...) {
        logger->debug("{} ended by an exception that is not a std::exception", what);
    }
}

}  // namespace orvessa::support
