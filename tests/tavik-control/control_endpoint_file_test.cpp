// The endpoint and preference files: private from the first byte, replaced
// whole, removed twice without complaint, and a preference that is only
// ever on when the file says so plainly.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/scratch_dir.hpp"
#include "tavik-control/endpoint_file.hpp"

namespace tavik::control {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class ControlEndpointFile : public ::testing::Test {
protected:
    test::ScratchDir scratch{"control-endpoint"};
    fs::path dir = scratch.path() / "data" / "tavik";
};

TEST_F(ControlEndpointFile, WritesPrivateIndentedTextAndReplacesAStaleFile) {
    const mode_t old_mask = ::umask(022);
    fs::create_directories(dir);
    put_text(dir / "control-endpoint.json", "{\"port\": 1, stale and longer than the new text ......................"
                                            "......................................................................"
                                            "........................................................}");
    ::chmod((dir / "control-endpoint.json").c_str(), 0644);
    put_text(dir / "control-endpoint.json.partial", "left by a crash");
    ::chmod((dir / "control-endpoint.json.partial").c_str(), 0666);

    const Endpoint endpoint{4321, std::string(64, 'f'), 77, "0.80.0"};
    ASSERT_TRUE(endpoint.write(dir));
    ::umask(old_mask);
    EXPECT_EQ(file_text(dir / "control-endpoint.json"),
              "{\n  \"port\": 4321,\n  \"token\": \"" + std::string(64, 'f') +
                  "\",\n  \"pid\": 77,\n  \"version\": \"0.80.0\"\n}");
    EXPECT_EQ(mode_of(dir / "control-endpoint.json"), 0600u);
    EXPECT_FALSE(fs::exists(dir / "control-endpoint.json.partial"));

    auto read = Endpoint::read(dir);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, endpoint);
}

TEST_F(ControlEndpointFile, CreatesTheFolderPrivately) {
    const fs::path deep = scratch.path() / "a" / "b";
    ASSERT_TRUE((Endpoint{1, "t", 2, "v"}.write(deep)));
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_EQ(mode_of(deep / "control-endpoint.json"), 0600u);
}

TEST_F(ControlEndpointFile, RemoveTwiceAndReadMissingOrDamaged) {
    ASSERT_TRUE((Endpoint{1, "t", 2, "v"}.write(dir)));
    EXPECT_TRUE(Endpoint::remove(dir));
    EXPECT_FALSE(fs::exists(dir / "control-endpoint.json"));
    EXPECT_TRUE(Endpoint::remove(dir));

    auto missing = Endpoint::read(dir);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    put_text(dir / "control-endpoint.json", R"({"port": 1, "token": "t", "pid": 2})");
    auto damaged = Endpoint::read(dir);
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error().find("missing field `version`"), std::string::npos) << damaged.error();
}

TEST_F(ControlEndpointFile, PreferenceRows) {
    fs::create_directories(dir);
    EXPECT_FALSE(control_enabled(dir));  // no file
    struct Case {
        std::string text;
        bool enabled;
    } cases[] = {
        {"{\"enabled\": true}\n", true},
        {"{\"enabled\": true} x", false},
        {"{}", false},
        {"{\"enabled\": \"yes\"}", false},
        {"{\"enabled\": true, \"other\": 1}", true},
        {"{\"enabled\": false}", false},
        {"[true]", true},
        {"", false},
    };
    for (const auto& c : cases) {
        put_text(dir / "cli-control.json", c.text);
        EXPECT_EQ(control_enabled(dir), c.enabled) << c.text;
    }
    ASSERT_TRUE(write_preference(Preference{true}, dir));
    EXPECT_EQ(file_text(dir / "cli-control.json"), "{\n  \"enabled\": true\n}");
    EXPECT_TRUE(control_enabled(dir));
}

}  // namespace
}  // namespace tavik::control
