// Discovery and search of project files against find and grep over the
// same trees.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "agent/tools/project_files_io.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::agent_tools::project_files_io {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ProjectFilesDiscovery : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_); }
    std::vector<std::string> paths_of(const std::vector<json>& entries) const {
        std::vector<std::string> out;
        for (const json& e : entries) out.push_back(e["path"]);
        return out;
    }
    // What find lists under the same rules: no hidden name, no link, no
    // special file, no colon, down to 16 components, in byte order.
    std::vector<std::string> find_oracle() const {
        const auto listed = test::shell_output(
            "cd " + test::shell_quote(root_.string()) +
            " && find . -mindepth 1 -maxdepth 16 -name '.*' -prune -o \\( -type f -o -type d \\) -print"
            " | sed 's|^\\./||' | grep -v ':' | LC_ALL=C sort");
        std::vector<std::string> out;
        std::istringstream lines(listed.value_or(""));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }

    test::ScratchDir scratch_{"project-files-discovery"};
    fs::path root_ = scratch_.path() / "Project";
};

TEST_F(ProjectFilesDiscovery, ListsWhatTheOtherToolsWouldAcceptAsFindDoes) {
    test::write_text(root_ / "Report.md", "r");
    test::write_text(root_ / "a-b", "x");
    test::write_text(root_ / "a/b.txt", "x");
    test::write_text(root_ / ".tavik/project.json", "{}");
    test::write_text(root_ / "notes/.cache/x", "x");
    test::write_text(root_ / "time 10:00.txt", "x");
    test::write_text(root_ / "tab\there.txt", "x");
    test::write_text(scratch_.path() / "Outside/secret.txt", "x");
    fs::create_symlink(scratch_.path() / "Outside", root_ / "outside");
    fs::create_symlink(root_ / "a", root_ / "a-link");
    ::mkfifo((root_ / "pipe").c_str(), 0600);
    fs::path deep = root_;
    for (int level = 1; level <= 17; ++level) {
        deep /= "d";
        test::write_text(deep / ("f" + std::to_string(level)), "x");
    }
    const auto found = discover(root_);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->truncated);
    auto expected = find_oracle();
    // find does not know the guard's control-character rule.
    std::erase(expected, "tab\there.txt");
    EXPECT_EQ(paths_of(found->entries), expected);
    // A folder 16 levels down is listed, its contents are not.
    const std::string sixteen = "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d";
    EXPECT_TRUE(std::ranges::count(paths_of(found->entries), sixteen));
    EXPECT_FALSE(std::ranges::count(paths_of(found->entries), sixteen + "/f16"));

    const json& report = *std::ranges::find_if(found->entries, [](const json& e) { return e["path"] == "Report.md"; });
    EXPECT_EQ(report["kind"], "file");
    EXPECT_EQ(report["bytes"], 1);
    EXPECT_TRUE(report["modified"].is_string());
    EXPECT_EQ((*std::ranges::find_if(found->entries, [](const json& e) { return e["path"] == "a"; }))["kind"],
              "directory");
}

TEST_F(ProjectFilesDiscovery, AWalkStopsAtTwoThousandListingEntries) {
    for (int folder = 0; folder < 21; ++folder) {
        for (int file = 0; file < 100; ++file) {
            test::write_text(root_ / ("f" + std::to_string(folder)) / ("n" + std::to_string(file)), "");
        }
    }
    const auto found = discover(root_);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->truncated);
    EXPECT_EQ(found->entries.size(), 2000u);
    EXPECT_TRUE(std::ranges::is_sorted(paths_of(found->entries)));
}

TEST_F(ProjectFilesDiscovery, NameSearchIgnoresCaseAndContentSearchAgreesWithGrep) {
    test::write_text(root_ / "Report.md", "title\r\nno\n");
    test::write_text(root_ / "docs/report-2.txt", "one\ntwo\nthe needle here\nfour\n\nsix\nseven\neight\nneedle again\n");
    test::write_text(root_ / "docs/crlf.txt", "x\r\nNeedle\r\na needle\r\n");
    test::write_text(root_ / "docs/last.txt", "no newline needle");
    test::write_text(root_ / "docs/binary.bin", std::string("needle\0", 7));
    test::write_text(root_ / ".hidden/needle.txt", "needle");
    test::write_text(root_ / "big.txt", std::string(2u << 20, 'x') + "needle");

    const json by_name = *search(root_, "REPORT", false);
    EXPECT_EQ(by_name["truncated"], false);
    ASSERT_EQ(by_name["entries"].size(), 2u);
    EXPECT_EQ(by_name["entries"][0]["path"], "Report.md");
    EXPECT_EQ(by_name["entries"][1]["path"], "docs/report-2.txt");
    EXPECT_EQ((*search(root_, "Report", true))["entries"].size(), 0u);

    const json by_line = *search(root_, "needle", true);
    EXPECT_EQ(by_line["truncated"], false);
    std::set<std::string> ours;
    for (const json& hit : by_line["entries"]) {
        ours.insert(hit["path"].get<std::string>() + ":" + std::to_string(hit["line"].get<int>()) + ":" +
                    hit["preview"].get<std::string>());
    }
    // grep over the visible names, without the binary file and the 2 MiB
    // one, and with the carriage returns the search drops.
    const auto grep = test::shell_output("cd " + test::shell_quote(root_.string()) +
                                         " && grep -rnF -m1 -I --exclude-dir='.*' --exclude=big.txt needle * |"
                                         " sed 's|\\r$||'");
    std::set<std::string> theirs;
    std::istringstream lines(grep.value_or(""));
    for (std::string line; std::getline(lines, line);) theirs.insert(line);
    EXPECT_EQ(ours, theirs);
    EXPECT_TRUE(ours.contains("docs/report-2.txt:3:the needle here"));

    EXPECT_EQ(search(root_, "", true).error(), "query must be 1..512 bytes");
    EXPECT_EQ(search(root_, std::string(513, 'q'), false).error(), "query must be 1..512 bytes");
    EXPECT_TRUE(search(root_, std::string(512, 'q'), true));
}

TEST_F(ProjectFilesDiscovery, ContentSearchStopsAtItsBudgetAndAtAHundredHits) {
    for (int i = 0; i < 12; ++i) {
        test::write_text(root_ / "big" / ("m" + std::to_string(10 + i) + ".txt"),
                         "needle\n" + std::string(kWholeTextBytes - 7, 'x'));
    }
    const json budget = *search(root_, "needle", true);
    EXPECT_EQ(budget["truncated"], true);
    EXPECT_EQ(budget["entries"].size(), 8u);
    EXPECT_EQ(budget["entries"][7]["path"], "big/m17.txt");

    fs::remove_all(root_ / "big");
    for (int i = 0; i < 100; ++i) test::write_text(root_ / ("h" + std::to_string(100 + i)), "needle");
    const json hundred = *search(root_, "needle", true);
    EXPECT_EQ(hundred["entries"].size(), 100u);
    EXPECT_EQ(hundred["truncated"], true);
    // A 600-character line is previewed by its first 500 characters.
    fs::remove_all(root_);
    test::write_text(root_ / "long.txt", std::string(600, 'x') + "\xED\x95\x9C needle");
    const json preview = *search(root_, "needle", true);
    EXPECT_EQ(preview["entries"][0]["preview"], std::string(500, 'x'));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::project_files_io
