// The six Media Bin tools through the executor: listing pages and bin
// paths, paged reading with the digest a write must name, and the four
// changing tools, which act only on an approved call and then as one undo
// step of the bin's own operations.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "agent/tools/tools_media.hpp"
#include "agent/tools/tools_media_files.hpp"
#include "commands/media/folders.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/media/bin_catalog_fixture.hpp"
#include "support/pdf_fixture.hpp"
#include "types/project.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::window_testing::fixed_id;
using project::window_testing::write_file;

constexpr std::string_view kMediaBinStageRefusal =
    "Agent tool rejected: Put this file operation in propose_changes for the user to accept";

class MediaBinTools : public media::testing::BinCatalogWindowTest {
protected:
    void SetUp() override { open_registered({&media::folders::register_commands, &sequence_undo::register_commands}); }
    ToolOutcome run(const std::string& tool, const Json& args, bool approved = false) {
        return runtime::block_on(execute_tool(tool, args.dump(), app_, state_, approved));
    }
    ToolOutcome run_text(const std::string& tool, const std::string& args, bool approved = false) {
        return runtime::block_on(execute_tool(tool, args, app_, state_, approved));
    }
    Json good(const std::string& tool, const Json& args, bool approved = false) {
        const ToolOutcome outcome = run(tool, args, approved);
        EXPECT_FALSE(outcome.is_error) << tool << " " << args << ": " << outcome.result;
        return Json::parse(outcome.result, nullptr, false);
    }
    std::string error_of(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        const Json parsed = Json::parse(outcome.result, nullptr, false);
        return parsed.contains("error") ? parsed["error"].get<std::string>() : outcome.result;
    }
    std::string folder(const std::string& name, std::optional<std::string> parent = std::nullopt) {
        Json args{{"name", name}};
        if (parent) args["parent_id"] = *parent;
        return good("create_media_folder", args, true)["folder_id"].get<std::string>();
    }
    types::MediaFolder* find_folder(types::ProjectState& p, const std::string& id) {
        for (auto& f : p.media_folders) {
            if (f.id.to_string() == id) return &f;
        }
        return nullptr;
    }
};

TEST_F(MediaBinTools, ListingShowsBinsThenFilesByBinPath) {
    EXPECT_EQ(good("list_media_bin", Json::object()), Json::parse(R"({"entries":[],"next_offset":null,"total":0})"));
    const std::string footage = folder("Footage");
    const std::string day = folder("Day 1", footage);
    write_file(root_ / "notes.txt", "n");
    write_file(root_ / "Footage" / "Day 1" / "b.mov", "b");
    edit([&](types::ProjectState& p) {
        p.media_items = {item_at(10, root_ / "notes.txt"), item_at(11, root_ / "Footage" / "Day 1" / "b.mov",
                                                                  utils::Uuid::parse(day)),
                         item_at(12, root_ / "gone.mov", utils::Uuid())};
        p.media_items[0].clip_name = "Script";
        p.media_items[1].is_offline = true;
    });
    const Json listed = good("list_media_bin", Json::parse(R"({"offset":0,"unknown":"ignored"})"));
    EXPECT_EQ(listed, Json::parse(R"({"entries":[
        {"bin_path":"Footage","id":")" + footage + R"(","kind":"folder"},
        {"bin_path":"Footage/Day 1","id":")" + day + R"(","kind":"folder"},
        {"bin_path":"Script","file_name":"notes.txt","id":")" + fixed_id(10).to_string() + R"(","kind":"file","offline":false},
        {"bin_path":"Footage/Day 1/b.mov","file_name":"b.mov","id":")" + fixed_id(11).to_string() + R"(","kind":"file","offline":true}
        ],"next_offset":null,"total":4})"));
    // Keys sorted, compact.
    EXPECT_TRUE(run("list_media_bin", Json::object()).result.starts_with(R"({"entries":[{"bin_path":"Footage","id":)"));

    for (const auto& [args, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"offset":-1})", "invalid args for list_media_bin: "},
             {R"({"offset":1,"offset":2})", "invalid args for list_media_bin: "},
             {R"({} x)", "invalid args for list_media_bin: "},
             {R"({"offset":"1"})", "invalid args for list_media_bin: "},
         }) {
        EXPECT_TRUE(error_of(run_text("list_media_bin", args)).starts_with(message)) << args;
    }
    EXPECT_EQ(error_of(runtime::block_on(tools_media_files::execute("list_bin", "{}", state_, true))),
              "unknown Media Bin operation");

    // A bin that is its own parent breaks every page, wherever it starts.
    edit([&](types::ProjectState& p) { find_folder(p, day)->parent_id = utils::Uuid::parse(day); });
    for (int offset : {0, 3, 100}) EXPECT_TRUE(run("list_media_bin", Json{{"offset", offset}}).is_error) << offset;
}

TEST_F(MediaBinTools, ListingPagesByCountAndByBytes) {
    edit([&](types::ProjectState& p) {
        for (unsigned n = 0; n < 250; ++n) p.media_items.push_back(item_at(100 + n, root_ / ("f" + std::to_string(n) + ".mov")));
    });
    std::vector<Json> nexts;
    for (int offset : {0, 100, 200}) {
        const Json page = good("list_media_bin", Json{{"offset", offset}});
        EXPECT_EQ(page["total"], 250);
        EXPECT_EQ(page["entries"].size(), offset == 200 ? 50u : 100u);
        nexts.push_back(page["next_offset"]);
    }
    EXPECT_EQ(nexts, (std::vector<Json>{100, 200, nullptr}));
    EXPECT_EQ(good("list_media_bin", Json{{"offset", 250}}), Json::parse(R"({"entries":[],"next_offset":null,"total":250})"));
    EXPECT_EQ(good("list_media_bin", Json{{"offset", 18446744073709551615ull}})["next_offset"], nullptr);

    // Entries of about 20000 bytes: two fit in a page, the third starts the
    // next; one over 49152 bytes fails every page that reaches it.
    edit([&](types::ProjectState& p) {
        p.media_items.clear();
        for (unsigned n = 0; n < 3; ++n) {
            p.media_items.push_back(item_at(300 + n, root_ / (std::string(9900, 'a' + n) + ".mov")));
        }
        p.media_items.push_back(item_at(310, root_ / (std::string(25000, 'z') + ".mov")));
        p.media_items.push_back(item_at(311, root_ / "last.mov"));
    });
    const Json first = good("list_media_bin", Json::object());
    EXPECT_EQ(first["entries"].size(), 2u);
    EXPECT_EQ(first["next_offset"], 2);
    EXPECT_EQ(error_of(run("list_media_bin", Json{{"offset", 2}})),
              "Agent tool rejected: Media Bin entry exceeds the listing size limit");
    const Json rest = good("list_media_bin", Json{{"offset", 4}});
    ASSERT_EQ(rest["entries"].size(), 1u);
    EXPECT_EQ(rest["entries"][0]["bin_path"], "last.mov");
}

TEST_F(MediaBinTools, ReadingPagesByCharactersWithTheTextsDigest) {
    const std::string bin = folder("Docs");
    // 7999 ASCII letters, one character outside the BMP, one more letter.
    const std::string text = std::string(7999, 'x') + "\xF0\x9F\x8E\xAC" + "y";
    write_file(root_ / "Docs" / "long.txt", text);
    write_file(root_ / "empty.md", "");
    test::pdf::Document document;
    document.pages.push_back({.content = test::pdf::text(72, 700, 24, "Shot list")});
    test::pdf::write(root_ / "Docs" / "plan.PDF", document);
    edit([&](types::ProjectState& p) {
        p.media_items = {item_at(10, root_ / "Docs" / "long.txt", utils::Uuid::parse(bin)),
                         item_at(11, root_ / "empty.md"), item_at(12, root_ / "Docs" / "plan.PDF", utils::Uuid::parse(bin))};
        p.media_items[0].clip_name = "Long one";
    });

    const Json first = good("read_media_file", Json{{"path", "Docs//Long one/"}});
    EXPECT_EQ(first["characters"], 8001);
    EXPECT_EQ(first["content"].get<std::string>().size(), 7999u + 4u);
    EXPECT_EQ(first["next_offset_chars"], 8000);
    EXPECT_EQ(first["path"], "Docs//Long one/");
    EXPECT_EQ(first["sha256"], utils::sha256_hex(text));
    // The file name, the id and the absolute path name the same file.
    for (const std::string& path : {std::string("Docs/long.txt"), fixed_id(10).to_string(), (root_ / "Docs" / "long.txt").string()}) {
        const Json last = good("read_media_file", Json{{"path", path}, {"offset_chars", 8000}});
        EXPECT_EQ(last["content"], "y") << path;
        EXPECT_EQ(last["next_offset_chars"], nullptr) << path;
    }
    EXPECT_EQ(good("read_media_file", Json{{"path", "empty.md"}}),
              Json({{"characters", 0}, {"content", ""}, {"next_offset_chars", nullptr}, {"path", "empty.md"},
                    {"sha256", utils::sha256_hex("")}}));
    const Json pdf = good("read_media_file", Json{{"path", "Docs/plan.PDF"}});
    EXPECT_NE(pdf["content"].get<std::string>().find("Shot list"), std::string::npos) << pdf;
    EXPECT_FALSE(pdf.contains("sha256"));

    EXPECT_EQ(error_of(run("read_media_file", Json{{"path", "docs/long.txt"}})), "Edit rejected: Media Bin file not found: docs/long.txt");
    EXPECT_TRUE(error_of(run("read_media_file", Json::object())).starts_with("invalid args for read_media_file: "));
}

TEST_F(MediaBinTools, UnapprovedChangesAreRefusedAndChangeNothing) {
    const std::string bin = folder("Footage");
    write_file(root_ / "notes.txt", "before");
    edit([&](types::ProjectState& p) { p.media_items = {item_at(10, root_ / "notes.txt")}; });
    const std::size_t entries = undo_entries();
    const std::string digest = utils::sha256_hex("before");
    for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
             {"write_media_file", {{"path", "notes.txt"}, {"content", "after"}, {"expected_sha256", digest}}},
             {"write_media_file", {{"path", "nowhere.txt"}, {"content", "x"}, {"expected_sha256", ""}}},
             {"rename_media_item", {{"path", "notes.txt"}, {"name", "Script"}}},
             {"rename_media_folder", {{"path", "Footage"}, {"name", "Selects"}}},
             {"rename_media_folder", {{"path", "Nope"}, {"name", "Selects"}}},
             {"move_media_folders", {{"folders", {"Footage"}}, {"target_folder", "Nope"}}},
         }) {
        const ToolOutcome outcome = run(tool, args);
        EXPECT_EQ(error_of(outcome), kMediaBinStageRefusal) << tool << args;
        EXPECT_EQ(Json::parse(outcome.result)["code"], "AgentToolRejected");
    }
    // A malformed call is told so even without approval.
    EXPECT_TRUE(error_of(run("write_media_file", Json{{"path", "notes.txt"}, {"content", "x"}}))
                    .starts_with("invalid args for write_media_file: "));
    EXPECT_TRUE(error_of(run("move_media_folders", Json{{"folders", "Footage"}})).starts_with("invalid args for move_media_folders: "));
    EXPECT_EQ(project::window_testing::read_file(root_ / "notes.txt"), "before");
    EXPECT_EQ(project().media_items[0].clip_name, std::nullopt);
    EXPECT_EQ(project().media_folders.at(0).name, "Footage");
    EXPECT_TRUE(fs::is_directory(root_ / "Footage"));
    EXPECT_EQ(undo_entries(), entries);
}

TEST_F(MediaBinTools, ApprovedWriteNeedsTheExactDigestOfTheCurrentText) {
    write_file(root_ / "notes.txt", "before");
    edit([&](types::ProjectState& p) { p.media_items = {item_at(10, root_ / "notes.txt")}; });
    std::string upper = utils::sha256_hex("before");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& wrong : {std::string(), utils::sha256_hex("other"), upper}) {
        EXPECT_EQ(error_of(run("write_media_file", {{"path", "notes.txt"}, {"content", "after"}, {"expected_sha256", wrong}}, true)),
                  "Edit rejected: File changed since it was read; read it again before writing")
            << wrong;
    }
    EXPECT_EQ(project::window_testing::read_file(root_ / "notes.txt"), "before");
    EXPECT_EQ(error_of(run("write_media_file", {{"path", "other.txt"}, {"content", "x"}, {"expected_sha256", ""}}, true)),
              "Edit rejected: Media Bin file not found: other.txt");
    EXPECT_FALSE(fs::exists(root_ / "other.txt"));

    const std::string read_digest = good("read_media_file", {{"path", "notes.txt"}})["sha256"];
    const std::size_t entries = undo_entries();
    const Json written =
        good("write_media_file", {{"path", "notes.txt"}, {"content", "after \xC3\xA9"}, {"expected_sha256", read_digest}}, true);
    EXPECT_EQ(written["bytes"], 8);
    EXPECT_EQ(written["ok"], true);
    EXPECT_EQ(written["path"], "notes.txt");
    EXPECT_GT(written["mtime_ms"].get<std::int64_t>(), 0);
    EXPECT_EQ(good("read_media_file", {{"path", "notes.txt"}})["sha256"], utils::sha256_hex("after \xC3\xA9"));
    EXPECT_EQ(undo_entries(), entries + 1);
}

TEST_F(MediaBinTools, ApprovedRenameOfAnItemUndoesInOneStep) {
    write_file(root_ / "a.mov", "a");
    edit([&](types::ProjectState& p) { p.media_items = {item_at(10, root_ / "a.mov")}; });
    const std::size_t entries = undo_entries();
    EXPECT_EQ(good("rename_media_item", {{"path", "a.mov"}, {"name", "  Hero shot "}}, true), Json::parse(R"({"ok":true})"));
    EXPECT_EQ(project().media_items[0].clip_name, "Hero shot");
    EXPECT_TRUE(fs::exists(root_ / "a.mov"));
    EXPECT_EQ(undo_entries(), entries + 1);
    EXPECT_EQ(good("list_media_bin", Json::object())["entries"][0]["bin_path"], "Hero shot");
    ok("undo", Json::object());
    EXPECT_EQ(project().media_items[0].clip_name, std::nullopt);

    good("rename_media_item", {{"path", fixed_id(10).to_string()}, {"name", "Hero"}}, true);
    good("rename_media_item", {{"path", "Hero"}, {"name", " \t "}}, true);
    EXPECT_EQ(good("list_media_bin", Json::object())["entries"][0]["bin_path"], "a.mov");
    EXPECT_EQ(error_of(run("rename_media_item", {{"path", "Hero"}, {"name", "x"}}, true)),
              "Edit rejected: Media Bin file not found: Hero");
}

TEST_F(MediaBinTools, ApprovedBinRenamesAndMoves) {
    const std::string a = folder("A");
    const std::string a_sub = folder("Sub", a);
    const std::string b = folder("B");
    const std::string c = folder("C");
    // Two bins with one bin path: the path is ambiguous, each id still works.
    const std::string twin = good("create_media_folder", {{"name", "Twin"}}, true)["folder_id"];
    edit([&](types::ProjectState& p) { p.media_folders.push_back({.id = fixed_id(50), .name = "Twin"}); });
    EXPECT_EQ(error_of(run("rename_media_folder", {{"path", "Twin"}, {"name", "X"}}, true)),
              "Agent tool rejected: Folder path is missing or ambiguous: Twin");
    EXPECT_EQ(tools_media_files::folder_id(project(), "Twin").error().to_string(),
              "Agent tool rejected: Folder path is missing or ambiguous: Twin");
    EXPECT_EQ(tools_media_files::folder_id(project(), "A//Sub/").value().to_string(), a_sub);
    EXPECT_FALSE(tools_media_files::folder_id(project(), "a/sub"));
    edit([&](types::ProjectState& p) { std::erase_if(p.media_folders, [](const auto& f) { return f.id == fixed_id(50); }); });

    const std::size_t entries = undo_entries();
    good("rename_media_folder", {{"path", twin}, {"name", "Selects"}}, true);
    EXPECT_TRUE(fs::is_directory(root_ / "Selects"));
    EXPECT_EQ(undo_entries(), entries + 1);
    ok("undo", Json::object());
    types::ProjectState undone = project();
    EXPECT_EQ(find_folder(undone, twin)->name, "Twin");
    EXPECT_TRUE(fs::is_directory(root_ / "Twin"));

    // The second bin does not resolve: nothing moves.
    EXPECT_EQ(error_of(run("move_media_folders", {{"folders", {"B", "Missing"}}, {"target_folder", "C"}}, true)),
              "Agent tool rejected: Folder path is missing or ambiguous: Missing");
    EXPECT_FALSE(project().media_folders.empty());
    EXPECT_TRUE(fs::is_directory(root_ / "B"));
    EXPECT_EQ(error_of(run("move_media_folders", {{"folders", {"A"}}, {"target_folder", "A/Sub"}}, true)),
              "Edit rejected: a bin cannot be moved into one of its own bins");

    // Two bins moved are one step: one undo brings both back.
    good("move_media_folders", {{"folders", {"B", c}}, {"target_folder", "A/Sub"}}, true);
    EXPECT_TRUE(fs::is_directory(root_ / "A" / "Sub" / "B"));
    EXPECT_TRUE(fs::is_directory(root_ / "A" / "Sub" / "C"));
    ok("undo", Json::object());
    EXPECT_TRUE(fs::is_directory(root_ / "B"));
    EXPECT_TRUE(fs::is_directory(root_ / "C"));
    EXPECT_EQ(tools_media_files::folder_id(project(), "C").value().to_string(), c);
    good("move_media_folders", {{"folders", {"B", c}}, {"target_folder", "A/Sub"}}, true);
    EXPECT_TRUE(fs::is_directory(root_ / "A" / "Sub" / "B"));
    // A null target and no target both mean the bin root.
    good("move_media_folders", {{"folders", {"A/Sub/B"}}, {"target_folder", nullptr}}, true);
    EXPECT_TRUE(fs::is_directory(root_ / "B"));
    good("move_media_folders", {{"folders", {c}}}, true);
    EXPECT_TRUE(fs::is_directory(root_ / "C"));
    EXPECT_FALSE(fs::exists(root_ / "A" / "Sub" / "C"));
}

TEST_F(MediaBinTools, KeywordSearchScoresWordsOverTheWholeSearchText) {
    const auto search = [&](std::string query, std::optional<tavik::media_embeddings::search_intent::RequestedMediumValue>
                                                   medium = std::nullopt) -> Result<std::string> {
        return runtime::block_on(tools_media::search_media_filtered(*state_, std::move(query), medium));
    };
    EXPECT_EQ(search("beach").value(), R"({"count":0,"omitted":0,"results":[],"total_matches":0})");
    for (const std::string& query : {std::string("of to"), std::string("  a "), std::string()}) {
        EXPECT_EQ(search(query).error().to_string(), "Agent tool rejected: search_media: query too short") << query;
    }
    edit([&](types::ProjectState& p) {
        for (unsigned n = 0; n < 15; ++n) p.media_items.push_back(item_at(20 + n, root_ / ("beach" + std::to_string(n) + ".mov")));
        p.media_items[3].transcript = "the dog runs on the beach";
        p.media_items[5].tags = {"Dog"};
        p.media_items.push_back(item_at(40, root_ / "dog park.mov", utils::Uuid()));  // outside the bin
        p.media_items.push_back(item_at(41, root_ / "clip.png"));
        p.media_items.back().description = "dog portrait";
        for (auto& item : p.media_items) {
            item.media_info.width = item.file_name.ends_with(".mov") ? 1920 : 640;
            item.media_info.height = 360;
        }
    });
    const Json many = Json::parse(search("Beach").value());
    EXPECT_EQ(many["count"], 10);
    EXPECT_EQ(many["total_matches"], 15);
    EXPECT_EQ(many["omitted"], 5);
    EXPECT_EQ(many["results"][0]["file_name"], "beach0.mov");  // equal scores keep project order
    EXPECT_EQ(many["results"][0]["score"], 1);
    EXPECT_EQ(many["results"][0]["resolution"], "1920x360");

    // "dog" twice weighs twice; the two-letter word is left out; the tag and
    // transcript count; the parked item never comes back.
    const Json dogs = Json::parse(search("dog on dog").value());
    std::vector<std::pair<std::string, int>> got;
    for (const Json& r : dogs["results"]) got.emplace_back(r["file_name"], r["score"]);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"beach3.mov", 2}, {"beach5.mov", 2}, {"clip.png", 2}}));
    const Json pictures = Json::parse(search("dog", tavik::media_embeddings::search_intent::RequestedMediumValue::Image).value());
    ASSERT_EQ(pictures["results"].size(), 1u);
    EXPECT_EQ(pictures["results"][0]["file_name"], "clip.png");
}

}  // namespace
}  // namespace tavik::commands::agent_tools
