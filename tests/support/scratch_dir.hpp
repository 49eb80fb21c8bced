#pragma once
// A fresh private folder for one test, removed with everything in it.
//
// A death-test child runs the test again from its start; it finds the
// parent's folder through the environment and uses that same folder, so
// both sides see the same files.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace tavik::test {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) : variable_("TAVIK_TEST_SCRATCH_" + tag) {
        if (const char* inherited = std::getenv(variable_.c_str()); inherited != nullptr && *inherited != '\0') {
            path_ = inherited;
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / ("tavik-" + tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        owner_ = true;
        ::setenv(variable_.c_str(), pattern.c_str(), 1);
    }
    ~ScratchDir() {
        if (!owner_) return;
        ::unsetenv(variable_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::string variable_;
    std::filesystem::path path_;
    bool owner_ = false;
};

}  // namespace tavik::test
