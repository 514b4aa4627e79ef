/*
 * Creates a uniquely named directory and ties its removal to the object that owns it. A move hands
 * that duty on, and an empty path marks an object with nothing left to remove.
 */
#include "diagnostics/report_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

namespace orvessa::diagnostics {

namespace {

std::atomic<std::uint64_t> created_reports{0};

}  // namespace

const std::atomic<std::uint64_t>& report_counter = created_reports;

std::expected<ReportDirectory, std::string> ReportDirectory::create() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Must come before the cast to unsigned, which would turn a negative time into a huge number.
    if (since_epoch.count() < 0) {
        return std::unexpected("The system clock is set before the Unix epoch");
    }
    const auto nanoseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    // Yields the value before the increment, so the first name ends in 0. The number is used up
    // even when a later step fails.
    const auto counter = created_reports.fetch_add(1);
    const auto name = "orvessa-vq72-report-" + std::to_string(::getpid()) + "-" +
                      std::to_string(nanoseconds) + "-" + std::to_string(counter);

    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected("Could not create report directory: " + error.message());
    auto path = temporary / name;
    // mkdir sets the mode as it creates, leaving no moment with wider permissions, and refuses an
    // existing name with EEXIST.
    if (::mkdir(path.c_str(), 0700) != 0) {
        return std::unexpected("Could not create report directory: " +
                               std::system_category().message(errno));
    }
    return ReportDirectory(std::move(path));
}

// A plain move may leave the source path unspecified; the exchange empties it, so the source's
// destructor cannot delete the new owner's directory.
ReportDirectory::ReportDirectory(ReportDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

ReportDirectory::~ReportDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvessa::diagnostics
