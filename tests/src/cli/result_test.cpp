// Tool results turned into the printed object and exit code, and pictures
// saved into the private output folder.

#include "result.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "cli_fixture.hpp"

namespace tavik::test::cli {
namespace {

using nlohmann::json;
using tavik::cli::tool_result;

json text_result(const std::string& text, bool is_error = false) {
    return {{"content", {{{"type", "text"}, {"text", text}}}}, {"isError", is_error}};
}

class CliToolResult : public CliHome {};

TEST_F(CliToolResult, EachRuleGivesItsObjectAndCode) {
    struct Case {
        json result;
        int code;
        json expected;
    };
    const std::vector<Case> cases = {
        {text_result(R"({"clips": 3})"), 0, {{"ok", true}, {"result", {{"clips", 3}}}}},
        {text_result("plain words"), 0, {{"ok", true}, {"result", "plain words"}}},
        {json::object(), 0, {{"ok", true}, {"result", nullptr}}},
        {text_result("it broke", true), 1, {{"ok", false}, {"error", "it broke"}}},
        {text_result(R"({"error": "bad id", "id": "x"})", true), 1, {{"ok", false}, {"error", "bad id"}, {"id", "x"}}},
        {text_result(R"({"status": "awaiting_user", "awaiting_tool_call_id": "c1", "message": "m"})"), 4,
         {{"ok", true}, {"status", "waiting_for_approval"}, {"card", "c1"}, {"about", "m"},
          {"next", "wait for the existing approval, or answer it with tavik approve c1 or tavik reject c1 as "
                   "directed by the user"},
          {"result", {{"status", "awaiting_user"}, {"awaiting_tool_call_id", "c1"}, {"message", "m"}}}}},
        {text_result(R"({"status": "awaiting_user", "execution_approval_required": true, "awaiting_node_ids": ["n1"]})"),
         4,
         {{"ok", true}, {"status", "waiting_for_approval"}, {"card", {"n1"}}, {"about", nullptr},
          {"next", "show the user what each waiting node is built on; after approval, tavik approve <node> presses "
                   "its Run"},
          {"result", {{"status", "awaiting_user"}, {"execution_approval_required", true}, {"awaiting_node_ids", {"n1"}}}}}},
        {text_result(R"({"status": "awaiting_user", "message": "sign in first"})"), 4,
         {{"ok", true}, {"status", "awaiting_prerequisite"}, {"card", json::array()}, {"about", "sign in first"},
          {"next", "sign in first"}, {"result", {{"status", "awaiting_user"}, {"message", "sign in first"}}}}},
        {text_result(R"({"status": "waiting_for_approval"})"), 4,
         {{"ok", true}, {"status", "waiting_for_approval"}, {"card", ""}, {"about", nullptr},
          {"next", "tavik approve    (or: tavik reject ), then run the same cut command again for its result"},
          {"result", {{"status", "waiting_for_approval"}}}}},
        {text_result(R"({"status": "waiting_for_approval", "card": "k9", "message": "ok?"})"), 4,
         {{"ok", true}, {"status", "waiting_for_approval"}, {"card", "k9"}, {"about", "ok?"},
          {"next", "tavik approve k9   (or: tavik reject k9), then run the same cut command again for its result"},
          {"result", {{"status", "waiting_for_approval"}, {"card", "k9"}, {"message", "ok?"}}}}},
        {text_result(R"({"awaiting": "user_accept", "card": "e1"})"), 4,
         {{"ok", true}, {"status", "waiting_for_approval"}, {"card", "e1"},
          {"about", "staged for the user's Accept; nothing has changed yet"},
          {"next", "tavik approve e1 applies it as the card's Accept would (tavik reject e1 discards it)"},
          {"result", {{"awaiting", "user_accept"}, {"card", "e1"}}}}},
        {text_result(R"({"awaiting": "user_accept", "card": 5})"), 0,
         {{"ok", true}, {"result", {{"awaiting", "user_accept"}, {"card", 5}}}}},
    };
    for (const auto& c : cases) {
        const auto printed = tool_result("cut", c.result);
        EXPECT_EQ(printed.code, c.code) << c.result.dump();
        EXPECT_EQ(printed.object, c.expected) << c.result.dump();
    }
}

TEST_F(CliToolResult, LaterTextItemsAreNotes) {
    const json result = {{"content",
                          {{{"type", "image"}, {"data", 3}},
                           {{"type", "text"}, {"text", "{\"a\":1}"}},
                           {{"type", "text"}, {"text", "note one"}},
                           {{"type", "text"}, {"text", 5}}}}};
    const auto printed = tool_result("t", result);
    EXPECT_EQ(printed.object["result"], json({{"a", 1}}));
    EXPECT_EQ(printed.object["notes"], json({"note one"}));
}

TEST_F(CliToolResult, PicturesAreSavedPrivatelyWithTheirExtensions) {
    const json result = {{"content",
                          {{{"type", "text"}, {"text", "{}"}},
                           {{"type", "image"}, {"data", "aGk="}, {"mimeType", "image/webp"}},
                           {{"type", "image"}, {"data", "aGk="}},
                           {{"type", "image"}, {"data", "aGk="}, {"mimeType", "image/jpeg"}}}}};
    const auto printed = tool_result("look/../at", result);
    ASSERT_EQ(printed.code, 0) << printed.object.dump();
    const auto& images = printed.object["images"];
    ASSERT_EQ(images.size(), 3u);
    const fs::path out = scratch() / "run" / "tavik" / "cli-out";
    const std::vector<std::string> extensions = {".webp", ".png", ".jpg"};
    for (std::size_t i = 0; i < 3; ++i) {
        const fs::path file = images[i].get<std::string>();
        EXPECT_EQ(file.parent_path(), out);
        EXPECT_EQ(file.extension(), extensions[i]);
        // Only the tool name's safe characters reach the file name.
        EXPECT_TRUE(file.filename().string().starts_with("lookat-")) << file;
        EXPECT_TRUE(file.filename().string().ends_with("-" + std::to_string(i + 1) + extensions[i])) << file;
        EXPECT_EQ(read_text(file), "hi");
    }
    struct stat info{};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(CliToolResult, APictureThatCannotBeSavedFailsTheCallButTheOthersAreKept) {
    const json result = {{"content",
                          {{{"type", "text"}, {"text", "{\"done\":true}"}},
                           {{"type", "image"}, {"mimeType", "image/png"}},
                           {{"type", "image"}, {"data", "a-k="}},
                           {{"type", "image"}, {"data", "aGk="}}}}};
    const auto printed = tool_result("look", result);
    EXPECT_EQ(printed.code, 1);
    EXPECT_EQ(printed.object["ok"], false);
    EXPECT_EQ(printed.object["error"], "could not save the tool's image output");
    EXPECT_EQ(printed.object["result"], json({{"done", true}}));
    EXPECT_EQ(printed.object["image_errors"],
              json::parse(R"([{"content_index": 1, "error": "image without data"},
                              {"content_index": 2, "error": "invalid symbol 0x2D at offset 1"}])"));
    EXPECT_FALSE(printed.object.contains("images"));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch() / "run" / "tavik" / "cli-out"), fs::directory_iterator()), 1);
}

TEST_F(CliToolResult, OutputFolderIsChosenAndGuarded) {
    {
        ScopedEnv chosen("TAVIK_OUT_DIR", (scratch() / "chosen" / "deep").string());
        EXPECT_EQ(tavik::cli::out_dir(), scratch() / "chosen" / "deep");
        EXPECT_TRUE(fs::is_directory(scratch() / "chosen" / "deep"));
    }
    {
        // No runtime folder: under the cache folder.
        ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(tavik::cli::out_dir(), scratch() / "home" / "cache" / "tavik" / "cli-out");
        ::setenv("XDG_RUNTIME_DIR", (scratch() / "run").c_str(), 1);
    }
    // A folder someone else could write into, or a link planted in its
    // place, is refused rather than used.
    fs::create_directories(scratch() / "run" / "tavik");
    ::chmod((scratch() / "run" / "tavik").c_str(), 0777);
    auto open = tavik::cli::out_dir();
    ASSERT_FALSE(open);
    EXPECT_NE(open.error().find("writable by other users"), std::string::npos);
    ::chmod((scratch() / "run" / "tavik").c_str(), 0700);
    fs::create_directories(scratch() / "elsewhere");
    fs::create_directory_symlink(scratch() / "elsewhere", scratch() / "run" / "tavik" / "cli-out");
    EXPECT_FALSE(tavik::cli::out_dir());
}

TEST_F(CliToolResult, AFileIsNeverWrittenThroughALink) {
    fs::create_directories(scratch() / "out");
    std::ofstream(scratch() / "victim") << "keep";
    fs::create_symlink(scratch() / "victim", scratch() / "out" / "picture.png");
    EXPECT_FALSE(tavik::cli::write_out_file(scratch() / "out" / "picture.png", "evil"));
    EXPECT_EQ(read_text(scratch() / "victim"), "keep");
}

}  // namespace
}  // namespace tavik::test::cli
