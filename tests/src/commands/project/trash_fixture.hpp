#pragma once
// A canonical project folder in a scratch folder for the trash tests, with
// helpers to make files and to fix the clock.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "persistence/trash/trash_platform.hpp"
#include "src/commands/project/audit_lines.hpp"
#include "support/scratch_dir.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project::trash_testing {

namespace fs = std::filesystem;

inline json::UtcDateTime at(std::string_view rfc3339) {
    std::string why;
    return *json::detail::parse_rfc3339(rfc3339, why);
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TrashFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)testing::audit_log();  // audit lines are dropped until the log is set
        root_ = fs::canonical(scratch_.path()) / "Film";
        fs::create_directories(root_ / ".tavik");
        write_file(root_ / ".tavik" / "project.tavik", "project");
    }
    void TearDown() override { trash_platform::set_rename_hook({}); }

    // A file of the project, `relative` to its root.
    fs::path file(const std::string& relative, const std::string& bytes = "bytes") {
        write_file(root_ / relative, bytes);
        return root_ / relative;
    }

    test::ScratchDir scratch_{"trash"};
    fs::path root_;
    json::UtcDateTime t0_ = at("2026-03-01T10:02:30Z");
};

}  // namespace tavik::commands::project::trash_testing
