// The page's LUT commands through a dispatcher, as the page calls them:
// listing a folder with every kind of entry, the link refusals, and the
// check against the full read.

#include "commands/lut.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::lut {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string cube_3d(int size, int missing_rows = 0, std::string_view title = {}) {
    std::string out;
    if (!title.empty()) out += "TITLE \"" + std::string(title) + "\"\n";
    out += "LUT_3D_SIZE " + std::to_string(size) + "\n";
    for (int i = 0; i < size * size * size - missing_rows; ++i) out += "0 0.5 1\n";
    return out;
}

class LutCommands : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(fs::path(::testing::TempDir())) /
                ("lut-commands-" + utils::Uuid::v4().to_string());
        fs::create_directories(root_);
        ASSERT_TRUE(register_lut_commands(dispatcher_));
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const fs::path& path, std::string_view content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string call(std::string command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    static std::string io_error(const std::string& text) {
        return "error:" + json{{"code", "Io"}, {"details", text}}.dump();
    }

    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    fs::path root_;
};

TEST_F(LutCommands, ListsOneLevelInByteOrderAndSkipsWhatDoesNotRead) {
    const fs::path dir = root_ / "luts";
    fs::create_directories(dir / "x.cube");  // a folder named like a LUT
    write(dir / "b.cube", cube_3d(2));
    write(dir / "C.CUBE", "LUT_1D_SIZE 4\n0 0 0\n");  // broken rows: the header still reads
    write(dir / "a.cube", cube_3d(2, 0, "A"));
    write(dir / "notes.txt", cube_3d(2));
    write(dir / ".cube", cube_3d(2));
    write(dir / "broken.cube", "not a lut\n");
    write(dir / "d.Cube.bak", cube_3d(2));
    write(dir / "x.cube" / "inner.cube", cube_3d(2));
    write(root_ / "target.cube", cube_3d(2));
    fs::create_symlink(root_ / "target.cube", dir / "linked.cube");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", dir / "linkdir.cube");

    const std::string d = dir.string();
    const json want = json::array({
        {{"title", nullptr}, {"lut_type", "1d"}, {"size", 4}, {"path", d + "/C.CUBE"}},
        {{"title", "A"}, {"lut_type", "3d"}, {"size", 2}, {"path", d + "/a.cube"}},
        {{"title", nullptr}, {"lut_type", "3d"}, {"size", 2}, {"path", d + "/b.cube"}},
        {{"title", nullptr}, {"lut_type", "3d"}, {"size", 2}, {"path", d + "/linked.cube"}},
    });
    const std::string got = call("list_lut_files", {{"directory", d}});
    ASSERT_TRUE(got.starts_with("json:")) << got;
    EXPECT_EQ(json::parse(got.substr(5)), want);
    EXPECT_TRUE(got.starts_with(R"(json:[{"title":null,"lut_type":"1d","size":4,"path":")"))
        << "keys in declaration order, title written as null";

    // A relative path through a linked parent answers canonical paths.
    fs::create_directory_symlink(dir, root_ / "via");
    const std::string relative = fs::relative(root_ / "via", fs::current_path()).string();
    EXPECT_EQ(call("list_lut_files", {{"directory", relative}}), got);

    fs::create_directories(root_ / "empty");
    EXPECT_EQ(call("list_lut_files", {{"directory", (root_ / "empty").string()}}), "json:[]");
}

TEST_F(LutCommands, PathRefusals) {
    write(root_ / "a.cube", cube_3d(2));
    fs::create_symlink(root_ / "a.cube", root_ / "link.cube");
    fs::create_directory_symlink(root_, root_ / "dirlink");
    const std::string missing = (root_ / "missing").string();
    const std::string file = (root_ / "a.cube").string();
    const std::string link = (root_ / "link.cube").string();
    const std::string dirlink = (root_ / "dirlink").string();
    struct Case {
        const char* command;
        json body;
        std::string answer;
    };
    const Case cases[] = {
        {"list_lut_files", {{"directory", file}}, io_error("not a directory: " + file)},
        {"list_lut_files", {{"directory", missing}},
         io_error("failed to resolve path " + missing + ": No such file or directory (os error 2)")},
        {"list_lut_files", {{"directory", dirlink}}, io_error("symlinks are not allowed: " + dirlink)},
        {"validate_lut_file", {{"path", link}}, io_error("symlinks are not allowed: " + link)},
        {"parse_lut_file", {{"path", link}}, io_error("symlinks are not allowed: " + link)},
        {"parse_lut_file", {{"path", missing}},
         io_error("failed to resolve path " + missing + ": No such file or directory (os error 2)")},
        {"validate_lut_file", {{"path", (root_ / "dirlink" / "a.cube").string()}},
         R"(json:{"title":null,"lut_type":"3d","size":2,"path":")" + file + "\"}"},
        {"parse_lut_file", {{"path", 3}},
         "error:\"invalid args `path` for command `parse_lut_file`: invalid type: integer `3`, "
         "expected a string\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(call(c.command, c.body), c.answer);
    }
}

TEST_F(LutCommands, TheCheckAndTheFullReadGiveOneVerdict) {
    struct Case {
        const char* name;
        std::string content;
        std::string refusal;  // empty: both take the file
    };
    const std::vector<Case> cases = {
        {"short.cube", cube_3d(33, 1, "Grade"), ": expected 35937 data rows for ThreeD size=33, got 35936"},
        // A size line alone announces 256^3 rows the file does not hold.
        {"header-only.cube", "LUT_3D_SIZE 256\n", ": expected 16777216 data rows for ThreeD size=256, got 0"},
        {"mixed.cube", "LUT_1D_SIZE 1024\nLUT_3D_SIZE 33\n",
         "LUT parse error at line 2: LUT_3D_SIZE after LUT_1D_SIZE \u2014 Resolve variant unsupported"},
        {"nan.cube", "LUT_1D_SIZE 2\n0 0 0\nnan 0 0\n", "LUT parse error at line 3: R is not finite: nan"},
        {"inf.cube", "LUT_1D_SIZE 2\n0 0 0\n0 0 inf\n", "LUT parse error at line 3: B is not finite: inf"},
        {"whole.cube", cube_3d(3, 0, "Whole"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = root_ / c.name;
        write(file, c.content);
        const std::string path = file.string();
        const std::string parsed = call("parse_lut_file", {{"path", path}});
        EXPECT_EQ(call("validate_lut_file", {{"path", path}}), parsed);
        if (c.refusal.empty()) {
            EXPECT_TRUE(parsed.starts_with("json:")) << parsed;
        } else {
            const std::string expected = c.refusal.starts_with(':') ? path + c.refusal : c.refusal;
            EXPECT_EQ(parsed, io_error(expected));
        }
    }
    const std::string relative = fs::relative(root_ / "whole.cube", fs::current_path()).string();
    EXPECT_EQ(call("validate_lut_file", {{"path", relative}}),
              R"(json:{"title":"Whole","lut_type":"3d","size":3,"path":")" + (root_ / "whole.cube").string() + "\"}");
}

}  // namespace
}  // namespace tavik::commands::lut
