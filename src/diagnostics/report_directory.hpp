#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvessa::diagnostics {

// Counts the report directories created by this process; part of each name, so two reports
// created in the same nanosecond still get different directories. Only ReportDirectory::create
// advances it; everyone else reads it through this view.
extern const std::atomic<std::uint64_t>& report_counter;

// A private temporary directory for one bug report, removed with everything in it when its
// owner is destroyed (errors ignored).
class ReportDirectory {
public:
    // Creates "orvessa-vq72-report-<pid>-<nanoseconds since the epoch>-<counter>" with
    // permissions 0700 inside the temporary directory the environment designates. An existing
    // directory of that name is an error.
    static std::expected<ReportDirectory, std::string> create();

    ReportDirectory(ReportDirectory&& other) noexcept;
    ReportDirectory& operator=(ReportDirectory&&) = delete;
    ReportDirectory(const ReportDirectory&) = delete;
    ReportDirectory& operator=(const ReportDirectory&) = delete;
    ~ReportDirectory();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit ReportDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;  // empty once moved from
};

}  // namespace orvessa::diagnostics
