#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvessa::diagnostics::testing {

// The report directories of this process still present in the temporary directory.
inline std::vector<std::filesystem::path> report_directories_left() {
    const auto prefix = "orvessa-vq72-report-" + std::to_string(::getpid()) + "-";
    std::vector<std::filesystem::path> left;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.path().filename().string().starts_with(prefix)) left.push_back(entry.path());
    }
    return left;
}

}  // namespace orvessa::diagnostics::testing
