#include "diagnostics/report_directory.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "diagnostics/report_directories.hpp"

namespace orvessa::diagnostics {
namespace {

namespace fs = std::filesystem;

TEST(ReportDirectory, PrivateUniqueAndRemovedWithItsContent) {
    // Declared outside the block so that the path can still be checked after its owner is
    // destroyed.
    fs::path first_path;
    {
        auto first = ReportDirectory::create();
        auto second = ReportDirectory::create();
        ASSERT_TRUE(first && second);
        first_path = first->path();
        EXPECT_NE(first->path(), second->path());
        EXPECT_EQ(first->path().parent_path(), fs::temp_directory_path());
        // Counts only names carrying this process's id, so another test process running at the
        // same time does not disturb it.
        EXPECT_EQ(testing::report_directories_left().size(), 2u);

        struct stat info{};
        ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0700 and
        // nothing more.
        EXPECT_EQ(info.st_mode & 07777, 0700u);

        // A file and a subdirectory make the directory non-empty, so its removal has to be
        // recursive.
        std::ofstream(first->path() / "vq72-startup.zip") << "content";
        fs::create_directory(first->path() / "nested");

        // A move hands the directory over; the moved-from owner removes nothing.
        const ReportDirectory taken = std::move(*first);
        { const auto emptied = std::move(first); }  // the moved-from owner ends here
        EXPECT_TRUE(fs::exists(taken.path() / "vq72-startup.zip"));
    }
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_TRUE(testing::report_directories_left().empty());
}

TEST(ReportDirectory, NameHoldsProcessTimeAndCounter) {
    const auto before = report_counter.load();
    const auto directory = ReportDirectory::create();
    ASSERT_TRUE(directory);
    const auto name = directory->path().filename().string();
    const auto prefix = "orvessa-vq72-report-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    const auto rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    ASSERT_NE(dash, std::string::npos);
    EXPECT_EQ(rest.substr(0, dash).find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(rest.substr(dash + 1), std::to_string(before));
    EXPECT_EQ(report_counter.load(), before + 1);
}

}  // namespace
}  // namespace orvessa::diagnostics
