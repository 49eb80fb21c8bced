// The application tests never touch the data, configuration or cache
// folders of whoever runs them: before any test, the per-user folders point
// into a private temporary folder, removed when the program ends. A
// death-test child inherits its parent's folders instead of making its own,
// so both sides see the same files. Tests that need their own folders still
// set the variables themselves.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

constexpr const char* kMarker = "TAVIK_TEST_ISOLATED_HOME";

class IsolatedUserDirs : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* inherited = std::getenv(kMarker); inherited != nullptr && *inherited != '\0') return;
        std::string pattern = (std::filesystem::temp_directory_path() / "tavik-test-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        ::setenv(kMarker, pattern.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    }
    void TearDown() override {
        if (root_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new IsolatedUserDirs);

}  // namespace
