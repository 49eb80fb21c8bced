// The agent's media bin runners: import_media's files and web links merged
// into one answer (links downloaded first, "Web videos" as their folder,
// failures kept per link, the Vimeo sign-in answer), the paths an agent may
// import from outside the project, and find_media's argument error.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_media_bin.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/media/import/import_fixture.hpp"
#include "state/lifecycle_hold.hpp"

namespace tavik::commands::agent_tools::executor_media {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using media::import::testing::ImportFixture;
using media::import::testing::OutsideDir;
using media::import::testing::write_file;

const std::string kVimeoLogin =
    "the video could not be downloaded: ERROR: [vimeo] 12345: The web client only works when logged-in. Use --cookies";
const std::string kSignIn = "Vimeo requires sign-in for this link import. If you have the video file, attach it directly.";

class MediaBinRunners : public ImportFixture {
protected:
    ToolResult import(json args, LinkDownloader download) {
        return runtime::block_on(run_import_media(app, window, args.dump(), std::move(download)));
    }
    // Links whose text names a file of the project folder download to it
    // (a real download lands there too); others fail with the Vimeo sign-in
    // message.
    LinkDownloader downloads() {
        const fs::path folder = root;
        return [folder](std::string link) -> runtime::Task<std::expected<std::string, std::string>> {
            if (link.starts_with("https://ok/")) co_return (folder / link.substr(11)).string();
            co_return std::unexpected(kVimeoLogin);
        };
    }
    OutsideDir outside;
};

TEST_F(MediaBinRunners, LinksImportFirstIntoWebVideosThenTheFiles) {
    write_file(root / "web.txt", "w");
    write_file(root / "local.txt", "l");
    const ToolResult result = import({{"links", {" https://ok/web.txt ", "https://vimeo.com/1"}},
                                      {"paths", {(root / "local.txt").string()}}},
                                     downloads());
    ASSERT_FALSE(result.is_error) << result.text;
    const json answer = json::parse(result.text);
    ASSERT_EQ(answer["imported"].size(), 2u) << answer;
    EXPECT_EQ(answer["imported"][0]["file_name"], "web.txt");
    EXPECT_EQ(answer["imported"][1]["file_name"], "local.txt");
    ASSERT_EQ(answer["failures"].size(), 1u);
    EXPECT_EQ(answer["failures"][0], (json{{"error", kSignIn}, {"link", "https://vimeo.com/1"}}));
    EXPECT_FALSE(answer.contains("code"));
    const auto items = live().media_items;
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(items[0].folder_id.has_value());
    bool in_web_videos = false;
    for (const auto& folder : live().media_folders) in_web_videos |= folder.id == *items[0].folder_id && folder.name == "Web videos";
    EXPECT_TRUE(in_web_videos);
    EXPECT_FALSE(items[1].folder_id.has_value());
}

TEST_F(MediaBinRunners, NothingImportedIsAnErrorResult) {
    struct Case {
        const char* name;
        json args;
        json expected;
    };
    const Case cases[] = {
        {"every link needs sign-in",
         {{"links", {"https://vimeo.com/1", "https://vimeo.com/2"}}},
         {{"code", "VimeoLoginRequired"},
          {"error", kSignIn},
          {"failures", {{{"error", kSignIn}, {"link", "https://vimeo.com/1"}}, {{"error", kSignIn}, {"link", "https://vimeo.com/2"}}}},
          {"imported", json::array()}}},
        // The link is downloaded trimmed but reported as the model wrote it.
        {"a failing link given with spaces",
         {{"links", {"  https://vimeo.com/3\t"}}},
         {{"code", "VimeoLoginRequired"},
          {"error", kSignIn},
          {"failures", {{{"error", kSignIn}, {"link", "  https://vimeo.com/3\t"}}}},
          {"imported", json::array()}}},
        {"no paths", {{"links", json::array()}},
         {{"code", "AgentToolRejected"}, {"error", "Agent tool rejected: import_media: paths is empty"}}},
        {"a relative path", {{"paths", {"clip.mov"}}},
         {{"code", "AgentToolRejected"},
          {"error", "Agent tool rejected: import_media imported nothing — clip.mov: Agent tool rejected: path must be "
                    "absolute: clip.mov"}}},
        {"unreadable arguments", {{"paths", "x"}}, nullptr},
    };
    for (const Case& c : cases) {
        const ToolResult result = import(c.args, downloads());
        EXPECT_TRUE(result.is_error) << c.name;
        const json answer = json::parse(result.text);
        if (c.expected.is_null()) {
            EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid args for import_media: ")) << answer;
        } else {
            EXPECT_EQ(answer, c.expected) << c.name;
        }
    }
    // The build's own downloader fails every link and says why.
    const ToolResult builtin = import({{"links", {"https://example.com/v"}}}, builtin_link_downloader());
    EXPECT_TRUE(builtin.is_error);
    EXPECT_TRUE(json::parse(builtin.text)["failures"][0]["error"].get<std::string>().starts_with(
        "the video could not be downloaded: "));
    EXPECT_TRUE(live().media_items.empty());
}

// The window opens another project while a link downloads: neither the
// downloaded file nor the named files, nor the named bin, reach either project.
TEST_F(MediaBinRunners, AProjectSwitchDuringTheCallImportsNothing) {
    ASSERT_FALSE(outside.path().empty());
    write_file(root / "web.txt", "w");
    write_file(root / "local.txt", "l");
    const fs::path elsewhere = outside.path() / "elsewhere";
    fs::create_directories(elsewhere / ".tavik");
    const fs::path folder = root;
    auto state = window;
    LinkDownloader switching = [folder, elsewhere, state](std::string link) -> runtime::Task<std::expected<std::string, std::string>> {
        {
            auto live = co_await state->project.project.write();
            live->project_info.file_path = (elsewhere / ".tavik" / "project.tavik").string();
        }
        co_return (folder / link.substr(11)).string();
    };
    const ToolResult result = import({{"links", {"https://ok/web.txt"}},
                                      {"paths", {(root / "local.txt").string()}},
                                      {"folder", "Selects"}},
                                     switching);
    EXPECT_TRUE(result.is_error) << result.text;
    EXPECT_TRUE(live().media_items.empty());
    EXPECT_TRUE(live().media_folders.empty());
}

// Two calls naming the same new bin at once share one bin.
TEST_F(MediaBinRunners, ParallelImportsIntoOneNewFolderMakeOneBin) {
    write_file(root / "a.txt", "a");
    write_file(root / "b.txt", "b");
    std::future<ToolResult> first;
    std::future<ToolResult> second;
    {
        // Both calls find no bin and then queue on the lifecycle lock.
        state::LifecycleGuard held = runtime::block_on(window->project.lifecycle->lock());
        const auto start = [this](std::string file) {
            const json args = {{"paths", {(root / file).string()}}, {"folder", "Selects"}};
            return asio::co_spawn(runtime::async_pool(), run_import_media(app, window, args.dump(), downloads()),
                                  asio::use_future);
        };
        first = start("a.txt");
        second = start("b.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const ToolResult a = first.get();
    const ToolResult b = second.get();
    ASSERT_FALSE(a.is_error) << a.text;
    ASSERT_FALSE(b.is_error) << b.text;
    std::size_t selects = 0;
    for (const auto& folder : live().media_folders) selects += folder.name == "Selects" ? 1 : 0;
    EXPECT_EQ(selects, 1u);
    EXPECT_EQ(json::parse(a.text)["folder_id"], json::parse(b.text)["folder_id"]);
}

// The bin is named loosely: surrounding spaces and ASCII case do not make a
// second top-level bin, a nested bin of that name is not reused, and a blank
// name leaves the files at the bin root with the reason.
TEST_F(MediaBinRunners, FolderNamesMatchTopLevelBinsLoosely) {
    write_file(root / "a.txt", "a");
    write_file(root / "b.txt", "b");
    write_file(root / "c.txt", "c");
    const json made = json::parse(import({{"paths", {(root / "a.txt").string()}}, {"folder", "Selects"}}, downloads()).text);
    const std::string selects = made["folder_id"];
    EXPECT_EQ(made["imported"][0]["folder_id"], selects);
    EXPECT_EQ(made["imported"][0].size(), 8u) << made;  // no levels for a text file

    const json again = json::parse(import({{"paths", {(root / "b.txt").string()}}, {"folder", "  sELECTS "}}, downloads()).text);
    EXPECT_EQ(again["folder"], "  sELECTS ");
    EXPECT_EQ(again["folder_id"], selects);
    EXPECT_EQ(live().media_folders.size(), 1u);

    const ToolResult blank = import({{"paths", {(root / "c.txt").string()}}, {"folder", "   "}}, downloads());
    ASSERT_FALSE(blank.is_error) << blank.text;
    const json at_root = json::parse(blank.text);
    EXPECT_EQ(at_root["folder"], "   ");
    EXPECT_FALSE(at_root.contains("folder_id"));
    EXPECT_EQ(at_root["folder_move_failures"],
              json::parse(R"([{"error":"Edit rejected: folder name is empty","folder":"   ","folder_id":null}])"));
    EXPECT_TRUE(at_root["imported"][0]["folder_id"].is_null());
    EXPECT_EQ(live().media_folders.size(), 1u);
}

// Each file is imported on its own: one the bin refuses is that path's
// failure, in the order of the paths, and the files around it still come in.
TEST_F(MediaBinRunners, AFileTheBinRefusesFailsAloneInPathOrder) {
    write_file(root / "a.txt", "a");
    write_file(root / "b.zip", "zip");
    write_file(root / "c.txt", "c");
    const std::string zip = (root / "b.zip").string();
    const ToolResult done = import({{"paths", {(root / "a.txt").string(), zip, "rel.txt", (root / "c.txt").string()}}},
                                   downloads());
    ASSERT_FALSE(done.is_error) << done.text;
    const json answer = json::parse(done.text);
    ASSERT_EQ(answer["imported"].size(), 2u) << answer;
    EXPECT_EQ(answer["imported"][0]["file_name"], "a.txt");
    EXPECT_EQ(answer["imported"][1]["file_name"], "c.txt");
    EXPECT_EQ(answer["failures"],
              json::array({{{"error", "Edit rejected: unsupported file type: " + zip}, {"path", zip}},
                           {{"error", "Agent tool rejected: path must be absolute: rel.txt"}, {"path", "rel.txt"}}}));
    EXPECT_EQ(live().media_items.size(), 2u);
}

// Making the named bin and filing the items into it is one undo step
// "Import to Bin": one undo takes the bin away and the items back to the
// bin root, one redo brings both back.
TEST_F(MediaBinRunners, ImportIntoANewBinUndoesInOneStep) {
    ASSERT_TRUE(sequence_undo::register_commands(dispatcher));
    write_file(root / "a.txt", "a");
    write_file(root / "b.txt", "b");
    const ToolResult done = import({{"paths", {(root / "a.txt").string(), (root / "b.txt").string()}}, {"folder", "Selects"}},
                                   downloads());
    ASSERT_FALSE(done.is_error) << done.text;
    const std::string selects = json::parse(done.text)["folder_id"];
    const std::string last_label = runtime::block_on([](state::app::AppState& w) -> runtime::Task<std::string> {
        auto stack = co_await w.project.undo.lock();
        co_return stack->entries().empty() ? std::string() : stack->entries().back().label;
    }(*window));
    EXPECT_EQ(last_label, "Import to Bin");
    auto placements = [&] {
        std::vector<std::optional<std::string>> out;
        for (const auto& item : live().media_items) out.push_back(item.folder_id ? std::optional(item.folder_id->to_string()) : std::nullopt);
        return out;
    };
    using Placements = std::vector<std::optional<std::string>>;
    EXPECT_EQ(placements(), (Placements{selects, selects}));

    ASSERT_TRUE(std::holds_alternative<ipc::AnswerJson>(call("undo", json::object())));
    EXPECT_TRUE(live().media_folders.empty());
    EXPECT_EQ(placements(), (Placements{std::nullopt, std::nullopt}));

    ASSERT_TRUE(std::holds_alternative<ipc::AnswerJson>(call("redo", json::object())));
    ASSERT_EQ(live().media_folders.size(), 1u);
    EXPECT_EQ(live().media_folders[0].id.to_string(), selects);
    EXPECT_EQ(placements(), (Placements{selects, selects}));
}

// A folder is listed with the first 50 of its files and never imported; a
// call that only lists folders succeeds.
TEST_F(MediaBinRunners, FoldersAreListedNotImported) {
    for (int i = 0; i < 60; ++i) write_file(root / "Takes" / ("t" + std::to_string(100 + i) + ".txt"), "t");
    const ToolResult listed = import({{"paths", {(root / "Takes").string()}}}, downloads());
    ASSERT_FALSE(listed.is_error) << listed.text;
    const json answer = json::parse(listed.text);
    EXPECT_EQ(answer["imported"], json::array());
    EXPECT_EQ(answer["failures"], json::array());
    ASSERT_EQ(answer["folders"].size(), 1u);
    EXPECT_EQ(answer["folders"][0]["path"], (root / "Takes").string());
    EXPECT_EQ(answer["folders"][0]["file_count"], 60);
    ASSERT_EQ(answer["folders"][0]["files"].size(), 50u);
    EXPECT_EQ(answer["folders"][0]["files"][0], (root / "Takes" / "t100.txt").string());
    EXPECT_TRUE(live().media_items.empty());
}

// A model can be steered by text it read into naming any file on disk.
// Inside the project every file the bin takes stays importable; outside it
// only the user's own media, judged where links lead: no hidden file or
// folder, no text or documents, and only what the media probe reads as
// media (there is no engine in this program, so such files are refused
// here; the real-runtime test imports them).
TEST_F(MediaBinRunners, PathsOutsideTheProjectAreTheUsersMediaOnly) {
    ASSERT_FALSE(outside.path().empty());
    const fs::path out = outside.path();
    write_file(out / "notes.txt", "n");
    write_file(out / "report.pdf", "%PDF-1.4");
    write_file(out / ".ssh/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
    write_file(out / ".config/take.mov", "m");
    write_file(out / "fake.mov", "not a movie");
    fs::create_symlink(out / ".ssh/id_rsa", out / "alias.mov");
    write_file(root / "inside.txt", "i");
    fs::create_symlink(out / "notes.txt", root / "escape.txt");
    const auto at = [](const fs::path& p) { return p.string(); };
    const std::vector<std::string> paths = {at(root / "inside.txt"),  at(out / "notes.txt"),      at(out / "report.pdf"),
                                            at(out / ".ssh/id_rsa"),  at(out / ".config/take.mov"), at(out / "alias.mov"),
                                            at(root / "escape.txt"), at(out / "fake.mov")};
    const ToolResult result = import({{"paths", paths}}, downloads());
    ASSERT_FALSE(result.is_error) << result.text;
    const json answer = json::parse(result.text);
    ASSERT_EQ(answer["imported"].size(), 1u) << answer;
    EXPECT_EQ(answer["imported"][0]["file_name"], "inside.txt");
    const std::string not_media = "Agent tool rejected: outside the project only video, audio and image files are imported: ";
    const std::string hidden = "Agent tool rejected: hidden file or folder outside the project: ";
    const json expected = json::array({
        {{"error", not_media + paths[1]}, {"path", paths[1]}},
        {{"error", not_media + paths[2]}, {"path", paths[2]}},
        {{"error", hidden + paths[3]}, {"path", paths[3]}},
        {{"error", hidden + paths[4]}, {"path", paths[4]}},
        {{"error", hidden + paths[5]}, {"path", paths[5]}},
        {{"error", not_media + paths[6]}, {"path", paths[6]}},
        {{"error", "Agent tool rejected: cannot check " + paths[7] + ": the media engine is not available"}, {"path", paths[7]}},
    });
    EXPECT_EQ(answer["failures"], expected);
    ASSERT_EQ(live().media_items.size(), 1u);
    EXPECT_EQ(live().media_items[0].file_name, "inside.txt");
}

TEST_F(MediaBinRunners, FindMediaArgumentErrorsNameSearchMedia) {
    const ToolOutcome missing = runtime::block_on(run_find_media(ToolCall{"find_media", "{}", &app, window, {}, false}));
    EXPECT_TRUE(missing.is_error);
    EXPECT_TRUE(json::parse(missing.result)["error"].get<std::string>().starts_with("invalid args for search_media: "))
        << missing.result;
    const ToolOutcome not_json = runtime::block_on(run_find_media(ToolCall{"find_media", "nope", &app, window, {}, false}));
    EXPECT_TRUE(json::parse(not_json.result).contains("error"));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::executor_media
