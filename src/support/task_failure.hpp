#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace orvessa::support {

// Logs at debug level, with `target`, that `what` ended by the exception `failure` (and its
// description when it is a std::exception). At the default level nothing is shown: these
// lines are for someone who sets ORVESSA_BRIDGE_LOG=debug to find out why something stopped.
void log_task_failure(std::string_view target, std::string_view what, std::exception_ptr failure);

// The completion of a task that nobody awaits (co_spawn's token): an exception that ends the
// task is logged by log_task_failure instead of vanishing.
inline auto report_task_end(std::string_view target, std::string_view what) {
    return [target = std::string(target), what = std::string(what)](std::exception_ptr failure) {
        if (failure) log_task_failure(target, what, failure);
    };
}

}  // namespace orvessa::support
