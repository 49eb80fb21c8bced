#include "commands/fonts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/fonts/font_fixtures.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "tavik-html-engine/engine.hpp"

namespace tavik::commands::fonts {
namespace {

using tavik::fonts::testing::fixture;
using namespace tavik::ipc::testing;

// Private XDG folders and a fontconfig configuration that knows only the
// test's own system font folder; the HTML engine inherits both.
class FontCommands : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("tavik-fontcmd-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* dir : {"data", "cache", "runtime", "sys", "src"}) fs::create_directories(root_ / dir);
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        std::ofstream(root_ / "fonts.conf")
            << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig><dir>"
            << (root_ / "sys").string() << "</dir><cachedir>" << (root_ / "fc-cache").string()
            << "</cachedir></fontconfig>\n";
        ::setenv("FONTCONFIG_FILE", (root_ / "fonts.conf").c_str(), 1);
        ASSERT_TRUE(register_font_commands(dispatcher_));
    }
    // The browser inherits the environment above and reads the font folders
    // as they are when it starts.
    void start_engine() {
        auto started = html_engine::initialize({.root_cache_path = root_ / "engine"});
        ASSERT_TRUE(started) << started.error().to_string();
    }
    void TearDown() override {
        html_engine::shutdown();
        fs::remove_all(root_);
    }

    fs::path imported() const { return root_ / "data" / "tavik" / "fonts"; }

    std::string call(const std::string& command, nlohmann::json body) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, std::move(body), "main", &app_, recorder)));
        return show(recorder.wait());
    }

    std::string import(const fs::path& file) { return call("import_font_file", {{"filePath", file.string()}}); }

    std::vector<std::string> imported_files() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(imported(), ec), end; !ec && it != end; it.increment(ec)) {
            out.push_back(it->path().filename().string());
        }
        std::ranges::sort(out);
        return out;
    }

    fs::path root_;
    FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

nlohmann::json json_of(const std::string& shown) {
    EXPECT_TRUE(shown.starts_with("json:")) << shown;
    return nlohmann::json::parse(shown.substr(5), nullptr, false);
}

TEST_F(FontCommands, CatalogueJoinsLoadableSystemFamiliesWithImportedOnes) {
    fs::create_directories(root_ / "sys" / "nested" / "deeper");
    fs::copy_file(tavik::fonts::testing::kDejaVuSans, root_ / "sys" / "DejaVuSans.ttf");
    fs::copy_file(tavik::fonts::testing::kLiberationSerifItalic,
                  root_ / "sys" / "nested" / "deeper" / "LiberationSerif-Italic.ttf");
    // No full or PostScript name: the engine cannot find it by name.
    fs::copy_file(fixture("slanted.ttf"), root_ / "sys" / "slanted.ttf");
    fs::copy_file(fixture("plain.ttf"), root_ / "sys" / "plain.ttf");
    fs::create_directory_symlink("../..", root_ / "sys" / "nested" / "loop");
    fs::create_directories(imported());
    fs::copy_file(fixture("plain.ttf"), imported() / "plain.ttf");

    // Without the engine the system families cannot be probed.
    EXPECT_EQ(call("list_system_fonts", nlohmann::json::object()),
              R"(error:{"code":"Internal","details":"the HTML engine is not initialized"})");
    start_engine();
    const std::string text = call("list_system_fonts", nlohmann::json::object());
    const auto reply = json_of(text);
    std::vector<std::string> listed;
    for (const auto& font : reply) {
        listed.push_back(font["family"].get<std::string>() + "|" + font["source"].get<std::string>() + "|" +
                         std::to_string(font["faces"].size()));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"DejaVu Sans|system|0", "Liberation Serif|system|0",
                                                "Tavik Plain|imported|1", "system-ui|system|0"}));
    // Keys in declaration order, as the page reads them.
    EXPECT_NE(text.find(R"({"family":"Tavik Plain","source":"imported","faces":[{"family":"Tavik Plain",)"
                        R"("weight":"400","style":"normal","path":")" + (root_ / "cache" / "tavik" / "fonts").string()),
              std::string::npos);
    ASSERT_FALSE(app_.emitted().empty());
    EXPECT_EQ(app_.emitted().back().event, "fonts://changed");

    // Nothing changed: a second listing tells no window.
    const auto events = app_.emitted().size();
    json_of(call("list_system_fonts", nlohmann::json::object()));
    EXPECT_EQ(app_.emitted().size(), events);
    // No page is left behind in the private page folder.
    EXPECT_TRUE(fs::is_empty(root_ / "runtime" / "tavik" / "font-pages"));
}

TEST_F(FontCommands, ImportKeepsOneCopyAndRecordsReplacedVersions) {
    start_engine();
    const fs::path first = root_ / "src" / "My Font Bold.TTF";
    fs::copy_file(fixture("plain.ttf"), first);
    const std::string answer = import(first);
    const auto font = json_of(answer);
    EXPECT_EQ(font["family"], "Tavik Plain");
    EXPECT_EQ(font["source"], "imported");
    ASSERT_EQ(font["faces"].size(), 1u);
    const auto files = imported_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string first_name = files[0];
    EXPECT_EQ(first_name, imported_file_name(first, utils::blake3(*tavik::fonts::read_font_file(first))));
    EXPECT_TRUE(first_name.starts_with("My-Font-Bold-") && first_name.ends_with(".ttf"));

    EXPECT_EQ(import(first), answer);
    EXPECT_EQ(imported_files(), (std::vector<std::string>{first_name}));

    // A newer build of the same faces replaces the older copy.
    const fs::path newer = root_ / "src" / "plain_v2.ttf";
    fs::copy_file(fixture("plain_v2.ttf"), newer);
    const auto replaced = json_of(import(newer));
    ASSERT_EQ(replaced["faces"].size(), 1u);
    EXPECT_NE(replaced["faces"][0]["path"], font["faces"][0]["path"]);
    const auto after = imported_files();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1], "replaced.txt");
    EXPECT_TRUE(after[0].starts_with("plain_v2-"));
    EXPECT_EQ(replaced_imports(), (std::set<std::string>{first_name}));

    // Importing the first again takes its name off the list.
    import(first);
    EXPECT_EQ(replaced_imports(), (std::set<std::string>{after[0]}));
    EXPECT_EQ(tavik::fonts::sources("Tavik Plain").size(), 1u);
}

// Two windows, one showing a workspace with fonts of its own: an import
// serves those fonts too, and every window renders its frames again.
TEST_F(FontCommands, OpenProjectsServeTheirFontsAndAChangeRendersEveryWindowAgain) {
    auto main = state::app::testing::make_main_state();
    auto editor = main->sibling(state::app::testing::project_named("Untitled"), state::app::DEFAULT_UNDO_LIMIT);
    auto sessions = std::make_shared<state::ProjectSessions>(main);
    sessions->open("editor-2", editor);
    state::manage_project_sessions(app_.managed(), sessions);
    const fs::path fonts = root_ / "Film" / ".tavik" / "fonts";
    fs::create_directories(fonts);
    fs::copy_file(tavik::fonts::testing::kDejaVuSans, fonts / "DejaVuSans.ttf");
    runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = std::move(entry);
    }(*main, (root_ / "Film" / ".tavik" / "project.tavik").string()));
    struct Stamp {
        std::uint64_t generation;
        std::uint64_t version;
    };
    const auto stamp = [](const state::app::AppState& s) { return Stamp{s.cache.generation(), s.cache.sequence_version()}; };
    const Stamp main_before = stamp(*main);
    const Stamp editor_before = stamp(*editor);

    start_engine();
    fs::copy_file(fixture("plain.ttf"), root_ / "src" / "plain.ttf");
    json_of(import(root_ / "src" / "plain.ttf"));

    EXPECT_EQ(tavik::fonts::files_holding({"DejaVu Sans"}), std::vector<fs::path>{fonts / "DejaVuSans.ttf"});
    for (const auto& [before, after] : {std::pair{main_before, stamp(*main)}, std::pair{editor_before, stamp(*editor)}}) {
        EXPECT_GT(after.generation, before.generation) << "the window's cached frames are dropped";
        EXPECT_GT(after.version, before.version) << "the window's timeline renders again";
    }
}

TEST_F(FontCommands, RefusedImportsLeaveNothingBehind) {
    start_engine();
    fs::copy_file(fixture("not_a_font.ttf"), root_ / "src" / "junk.ttf");
    fs::copy_file(fixture("plain.ttf"), root_ / "src" / "plain");
    fs::copy_file(fixture("no_cmap.ttf"), root_ / "src" / "no_cmap.ttf");
    const auto rejected = [](const std::string& reason) {
        return "error:" + nlohmann::json{{"code", "EditRejected"}, {"details", reason}}.dump();
    };
    struct Case {
        fs::path file;
        std::string reason;
    };
    const Case cases[] = {
        {root_ / "src" / "missing.ttf", "Selected font file does not exist"},
        {root_ / "src", "Selected font file does not exist"},
        {root_ / "src" / "plain", "Unsupported font file type"},
        {root_ / "src" / "junk.ttf",
         "This font format cannot be loaded by the text renderer. Choose an OpenType or TrueType font."},
        {root_ / "src" / "no_cmap.ttf", "The text renderer could not load this font."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(import(c.file), rejected(c.reason)) << c.file;
    }
    EXPECT_TRUE(imported_files().empty());
    EXPECT_EQ(call("import_font_file", nlohmann::json::object()).substr(0, 6), "error:");
}

TEST(FontCatalogue, WalkEndsOnLinkLoopsAndFindsNestedFonts) {
    const fs::path root = fs::temp_directory_path() / ("tavik-fontwalk-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a" / "b");
    fs::copy_file(fixture("plain.ttf"), root / "a" / "b" / "plain.TTF");
    fs::copy_file(fixture("slanted.ttf"), root / "a" / "slanted.otf");
    fs::create_directory_symlink(root, root / "a" / "b" / "up");
    fs::create_directory_symlink("b", root / "a" / "again");
    Catalogue catalogue;
    collect_font_families_from_dir(root, "project", catalogue);
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue["Tavik Plain"].source, "project");
    EXPECT_EQ(catalogue["Tavik Slanted"].source, "project");
    fs::remove_all(root);
}

TEST(FontCatalogue, SupportedPathsAndImportedNames) {
    for (const auto& [path, supported] : std::vector<std::pair<fs::path, bool>>{
             {"a.ttf", true}, {"a.TTC", true}, {"a.OtF", true}, {"a.dfont", true}, {"a.woff", false},
             {"a", false}, {"a.\xff", false}}) {
        EXPECT_EQ(is_supported_font_path(path), supported) << path;
    }
    utils::Digest32 hash{};
    hash[0] = 0xab;
    for (const auto& [path, name] : std::vector<std::pair<fs::path, std::string>>{
             {"/x/My Font Bold.TTF", "My-Font-Bold-ab0000000000.ttf"},
             {"/x/%%%.otf", "font-ab0000000000.otf"},
             {"/x/--a b--.ttc", "a-b-ab0000000000.ttc"},
             {"/x/caf\xc3\xa9.ttf", "caf-ab0000000000.ttf"},
             {"/x/\xff\xfe.ttf", "font-ab0000000000.ttf"}}) {
        EXPECT_EQ(imported_file_name(path, hash), name);
    }
}

TEST(FontCatalogue, FaceIdentityLowerCasesAndSorts) {
    const auto bytes = tavik::fonts::read_font_file(fixture("three.ttc"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(face_identity(tavik::fonts::as_bytes(*bytes)),
              (FaceIdentity{{"tavik coll a", "400", "normal"},
                            {"tavik coll b", "700", "normal"},
                            {"tavik coll c", "400", "italic"}}));
}

}  // namespace
}  // namespace tavik::commands::fonts
