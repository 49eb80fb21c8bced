#include "engine_environment.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tavik-html-engine/engine.hpp"

namespace tavik::html_engine::testing {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "tavik-html-engine-tests-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return root;
}

fs::path write_page(const std::string& name, const std::string& html) {
    const fs::path path = scratch() / "pages" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << html;
    return path;
}

std::string url_of(const fs::path& path) { return "file://" + fs::canonical(path).string(); }

namespace {

class EngineEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        auto started = initialize({.root_cache_path = scratch() / "launch"});
        ASSERT_TRUE(started) << started.error().to_string();
    }
    void TearDown() override {
        shutdown();
        std::error_code ec;
        fs::remove_all(scratch(), ec);
    }
};

}  // namespace

}  // namespace tavik::html_engine::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tavik::html_engine::testing::EngineEnvironment);
    return RUN_ALL_TESTS();
}
