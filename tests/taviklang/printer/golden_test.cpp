// Golden cases: each is a few lines of input and the canonical print (or the
// error) that reading it must give. Every expected print must also be a
// fixed point: reading and printing it again gives the same text.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"

namespace taviklang::printer {
namespace {

struct GoldenCase {
    std::string file;
    std::string name;
    std::string input;
    std::string expected;
};

std::filesystem::path golden_dir() { return std::filesystem::path(TAVIK_TEST_DATA_DIR).parent_path() / "taviklang" / "golden"; }

std::vector<GoldenCase> load_cases() {
    std::vector<GoldenCase> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(golden_dir())) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path);
        std::string line;
        GoldenCase* current = nullptr;
        bool in_expected = false;
        while (std::getline(in, line)) {
            if (line.starts_with("=== ")) {
                cases.push_back(GoldenCase{path.filename().string(), line.substr(4), {}, {}});
                current = &cases.back();
                in_expected = false;
            } else if (!current) {
                continue;  // the file's own notes
            } else if (line == "---" && !in_expected) {
                in_expected = true;
            } else {
                (in_expected ? current->expected : current->input) += line + "\n";
            }
        }
    }
    return cases;
}

std::string read_and_print(const std::string& input) {
    auto file = parser::parse(input);
    if (!file) return "error: " + file.error().to_string() + "\n";
    return print(*file);
}

TEST(Golden, EveryCaseGivesItsExpectedText) {
    const std::vector<GoldenCase> cases = load_cases();
    ASSERT_GT(cases.size(), 10u);
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.name);
        EXPECT_EQ(read_and_print(c.input), c.expected);
        if (!c.expected.starts_with("error: ")) {
            EXPECT_EQ(read_and_print(c.expected), c.expected) << "the canonical text is not a fixed point";
        }
    }
}

}  // namespace
}  // namespace taviklang::printer
