// Converting a legacy file into a workspace beside it, through the
// `convert_to_multifile` command: the files written, the window's new
// project, and the refusals that leave the folder alone.

#include "commands/project/convert.hpp"

#include <regex>

#include "persistence/dirs.hpp"
#include "persistence/project_id.hpp"
#include "legacy_conversion_fixture.hpp"
#include "state/session_lock.hpp"

namespace tavik::commands::project {
namespace {

using namespace testing;

class ConvertToMultifile : public LegacyConversionFixture {
protected:
    Json meta_of(const fs::path& root) const { return Json::parse(read_text(root / ".tavik" / "meta.json")); }
};

TEST_F(ConvertToMultifile, WritesTheWorkspaceBesideTheFileAndShowsIt) {
    const fs::path show = demo();
    const std::string legacy_bytes = file_bytes(show);
    const std::string sidecar_bytes = file_bytes(films() / "Show.tavik.meta");
    push_undo_entry();

    const Json answer = ok("convert_to_multifile", {{"tavikFilePath", show.string()}});
    const fs::path root = fs::canonical(films());
    EXPECT_EQ(answer, root.string());

    const fs::path tavik = root / ".tavik";
    EXPECT_TRUE(fs::is_regular_file(tavik / "project.tavik"));
    EXPECT_TRUE(fs::is_regular_file(tavik / "media" / "index.tavik"));
    EXPECT_TRUE(fs::is_regular_file(tavik / "media" / "bin-index.json"));
    EXPECT_EQ(names_in(tavik / "sequences").size(), 1u);
    EXPECT_TRUE(fs::is_directory(tavik / "autosave"));
    EXPECT_TRUE(fs::is_directory(tavik / "cache"));
    EXPECT_EQ(read_text(tavik / "version"), "1\n");
    // Opening the folder's history store keeps generated media out of it.
    EXPECT_EQ(read_text(tavik / ".gitignore"), "cache/\nlock\nautosave/\nai-studio/media/\n");
    EXPECT_EQ(read_text(tavik / "README.txt").size(), 141u);

    const Json meta = meta_of(root);
    EXPECT_TRUE(std::regex_match(meta["project_id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(meta["name"], "Demo Show");
    EXPECT_EQ(meta["server"]["project_id"], "srv-demo-1");

    // The legacy pair is exactly as it was.
    EXPECT_EQ(file_bytes(show), legacy_bytes);
    EXPECT_EQ(file_bytes(films() / "Show.tavik.meta"), sidecar_bytes);

    // The window shows the folder as read back, with nothing to undo.
    EXPECT_TRUE(window_open());
    const types::ProjectState project = window_project();
    EXPECT_EQ(project.project_info.name, "Demo Show");
    EXPECT_EQ(project.project_info.file_path, (root / ".tavik" / "project.tavik").string());
    EXPECT_EQ(project.sequences.at(0).tracks.size(), 2u);
    EXPECT_EQ(window_storage_mode(), state::app::ProjectStorageMode::SplitWorkspace);
    EXPECT_EQ(window_undo_size(), 0u);
}

// A window that showed another project takes the converted one as an open
// takes a project: its id, lock, history store and watchers, none of the
// previous project's.
TEST_F(ConvertToMultifile, TheConvertedProjectReplacesEverythingOfThePreviousOne) {
    const fs::path previous = scratch() / "Previous";
    ok("init_directory_project", {{"root", previous.string()}, {"name", "Previous"}});
    ASSERT_TRUE(fs::exists(state::session_lock::lock_path(previous)));

    ok("convert_to_multifile", {{"tavikFilePath", demo().string()}});
    const fs::path root = fs::canonical(films());
    const std::string id = meta_of(root)["project_id"].get<std::string>();
    struct Seen {
        std::optional<std::string> id;
        std::optional<fs::path> history;
        std::optional<fs::path> watched;
        std::optional<fs::path> workspace_watched;
    };
    const Seen seen = runtime::block_on([](state::app::AppState& s) -> runtime::Task<Seen> {
        Seen out;
        if (const auto held = *(co_await s.project.project_id.read())) out.id = held->to_string();
        if (const auto repo = *(co_await s.project.git_repo.read())) out.history = repo->path();
        if (const auto watcher = *(co_await s.project.workspace_watcher.read())) out.workspace_watched = watcher->root();
        {
            auto slot = s.project.project_watcher.lock();
            if (*slot) out.watched = (*slot)->root();
        }
        co_return out;
    }(*state_));
    EXPECT_EQ(seen.id, id);
    ASSERT_TRUE(seen.history);
    EXPECT_TRUE(seen.history->string().starts_with(root.string())) << *seen.history;
    EXPECT_EQ(seen.watched, root);
    EXPECT_EQ(seen.workspace_watched, root);
    EXPECT_FALSE(fs::exists(state::session_lock::lock_path(previous))) << "the previous project's lock is released";
    EXPECT_TRUE(fs::exists(state::session_lock::lock_path(root)));
}

// A sidecar that is not JSON still converts, without a server link; a
// `.tavikproj` has none either; every conversion draws its own project id.
TEST_F(ConvertToMultifile, ServerLinkOnlyFromAReadableSidecar) {
    const fs::path broken = copy_legacy_fixture("inline_tracks.tavik", films() / "broken", "Cut.tavik");
    write_bytes(films() / "broken" / "Cut.tavik.meta", "{ not json");
    const fs::path document = copy_legacy_fixture("minimal.tavikproj", films() / "document");

    ok("convert_to_multifile", {{"tavikFilePath", broken.string()}});
    ok("convert_to_multifile", {{"tavikFilePath", document.string()}});
    const Json first = meta_of(films() / "broken");
    const Json second = meta_of(films() / "document");
    EXPECT_TRUE(first["server"].is_null()) << first.dump();
    EXPECT_TRUE(second["server"].is_null()) << second.dump();
    EXPECT_EQ(second["name"], "Old Documentary");
    EXPECT_NE(first["project_id"], second["project_id"]);
    EXPECT_EQ(window_project().project_info.name, "Old Documentary");
}

TEST_F(ConvertToMultifile, RefusalsLeaveTheFolderAsItWas) {
    const fs::path upper = copy_legacy_fixture("inline_tracks.tavik", films() / "upper", "Show.TAVIK");
    const fs::path hidden = copy_legacy_fixture("inline_tracks.tavik", films() / "hidden", ".tavik");
    const fs::path folder = films() / "folder" / "Show.tavik";
    fs::create_directories(folder);
    const fs::path taken = demo("Show", films() / "taken");
    fs::create_directories(films() / "taken" / ".tavik");  // an empty sidecar folder is a project already
    const fs::path busy = demo("Show", films() / "busy");
    auto held = try_workspace_lifecycle_lock(films() / "busy");
    ASSERT_TRUE(held && *held);

    struct Case {
        fs::path path;
        std::string expected;
    };
    const std::string taken_root = fs::canonical(films() / "taken").string();
    const Case cases[] = {
        {films() / "missing" / "Show.tavik", "Io: Legacy project file not found: " + (films() / "missing" / "Show.tavik").string()},
        {folder, "Io: Not a file: " + folder.string()},
        {upper, "Io: Unsupported legacy format (expected .tavik or .tavikproj): " + upper.string()},
        {hidden, "Io: Unsupported legacy format (expected .tavik or .tavikproj): " + hidden.string()},
        {taken, "EditRejected: The destination " + taken_root +
                    " already contains Tavik project or recovery data. Choose an empty folder so the existing project "
                    "is preserved."},
        {busy, "EditRejected: This Tavik process is updating this project. Wait for the current operation to finish, "
               "then try again."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refused("convert_to_multifile", {{"tavikFilePath", c.path.string()}}), c.expected);
    }
    EXPECT_FALSE(fs::exists(films() / "upper" / ".tavik"));
    EXPECT_FALSE(fs::exists(films() / "busy" / ".tavik"));
    EXPECT_TRUE(names_in(films() / "taken" / ".tavik").empty());
    EXPECT_FALSE(window_open());

    // Converting twice: the second attempt finds the first one's workspace.
    held->reset();
    ok("convert_to_multifile", {{"tavikFilePath", busy.string()}});
    const std::string again = refused("convert_to_multifile", {{"tavikFilePath", busy.string()}});
    EXPECT_TRUE(again.starts_with("EditRejected: The destination ")) << again;
}

}  // namespace
}  // namespace tavik::commands::project
