#pragma once
// The golden corpus: files of cases, each "=== name", the input lines,
// "---", then the expected print or "error: " and the error's text.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace taviklang::printer {

struct GoldenCase {
    std::string file;
    std::string name;
    std::string input;
    std::string expected;
};

inline std::filesystem::path golden_dir() { return std::filesystem::path(TAVIK_TEST_DATA_DIR).parent_path() / "taviklang" / "golden"; }

inline std::vector<GoldenCase> load_cases() {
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

}  // namespace taviklang::printer
