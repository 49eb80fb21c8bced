// Persisting the bin state (nothing without a catalogue project id, a clear
// failure without a catalogue handle, a revision under the change kind read
// back with sqlite3) and resolving bin file references by id, path, bin
// path and clip name.

#include "media/bin_state.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/commands/project/save_catalog_fixture.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::media {
namespace {

using state::app::AppState;

class BinStatePersist : public project::testing::SaveCatalogFixture {
protected:
    Result<void> persist(AppState& state, const std::string& kind) {
        return runtime::block_on([](AppState& s, std::string bin_kind) -> runtime::Task<Result<void>> {
            types::ProjectState copy = *(co_await s.project.project.read());
            copy.media_folders.push_back(types::MediaFolder{utils::Uuid::v4(), "Selects", std::nullopt});
            auto project = co_await s.project.project.write();
            *project = copy;
            co_return co_await bin_state::persist(s, *project, std::move(bin_kind));
        }(state, kind));
    }
    void set_project_id() {
        runtime::block_on([](AppState& s) -> runtime::Task<void> {
            auto id = co_await s.project.project_id.write();
            *id = kId;
        }(*window));
    }
    std::string kinds_after_adoption() {
        return sql("SELECT json_extract(o.payload_json, '$.kind') FROM revisions r JOIN documents d ON "
                   "d.id = r.document_id JOIN operations o ON o.revision_id = r.id WHERE d.kind = 'timeline' "
                   "AND r.revision_number > 0 ORDER BY r.revision_number");
    }
};

TEST_F(BinStatePersist, WithoutProjectIdNothingIsCommitted) {
    ASSERT_TRUE(persist(*window, std::string(bin_state::KIND_CREATE_FOLDER)));
    EXPECT_EQ(kinds_after_adoption(), "");
}

TEST_F(BinStatePersist, AProjectIdWithoutCatalogueFailsAndKeepsTheChange) {
    set_project_id();
    auto failed = persist(*window, std::string(bin_state::KIND_CREATE_FOLDER));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_json().dump(), R"({"code":"Internal","details":"Media Bin catalog is unavailable"})");
    EXPECT_EQ(runtime::block_on([](AppState& s) -> runtime::Task<std::size_t> {
                  co_return (co_await s.project.project.read())->media_folders.size();
              }(*window)),
              1u);
}

TEST_F(BinStatePersist, CommitsTheWholeDocumentUnderTheKind) {
    set_project_id();
    ASSERT_TRUE(window->project.local_catalog.set(catalog));
    auto committed = persist(*window, std::string(bin_state::KIND_CREATE_FOLDER));
    ASSERT_TRUE(committed) << committed.error().to_string();
    auto moved = persist(*window, std::string(bin_state::KIND_MOVE_FILES));
    ASSERT_TRUE(moved) << moved.error().to_string();
    EXPECT_EQ(kinds_after_adoption(), "media-bin-create-folder\nmedia-bin-move-files\n");
    // The bin tree travels as the project's device record, committed with the head.
    const std::string layout = sql(
        "SELECT kind, json_array_length(locator), locator LIKE '%Selects%' FROM project_path_bindings "
        "WHERE binding_key = 'device.media_folders'");
    EXPECT_EQ(layout, "media-folder-layout|2|1\n");
}

class BinStateResolve : public ::testing::Test {
protected:
    std::shared_ptr<AppState> state = state::app::testing::make_main_state("Film");
    types::MediaFolder footage{utils::Uuid::v4(), "Footage", std::nullopt};

    types::MediaItem item(std::string path, std::string name, std::optional<utils::Uuid> bin,
                          std::optional<std::string> clip = std::nullopt) {
        types::MediaItem m;
        m.id = utils::Uuid::v4();
        m.file_path = std::move(path);
        m.file_name = std::move(name);
        m.folder_id = bin;
        m.clip_name = std::move(clip);
        return m;
    }
    void install(std::vector<types::MediaItem> items, std::vector<types::MediaFolder> folders) {
        runtime::block_on([](AppState& s, std::vector<types::MediaItem> new_items,
                             std::vector<types::MediaFolder> new_folders) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->media_items = std::move(new_items);
            project->media_folders = std::move(new_folders);
        }(*state, std::move(items), std::move(folders)));
    }
    std::string resolve(std::string reference) {
        auto got = runtime::block_on(bin_state::resolve_file(*state, std::move(reference)));
        return got ? *got : "error:" + got.error().to_json().dump();
    }
    static std::string rejected(const std::string& reason) {
        return "error:" + nlohmann::json{{"code", "EditRejected"}, {"details", reason}}.dump();
    }
};

TEST_F(BinStateResolve, ReferencesByIdPathBinPathAndClipName) {
    auto top = item("/m/top/a.mov", "a.mov", std::nullopt);
    auto one = item("/m/day1/b.mov", "b.mov", footage.id, "Interview");
    auto two = item("/m/day2/b.mov", "b.mov", footage.id);
    auto removed = item("/m/old/c.mov", "c.mov", utils::Uuid{});
    install({top, one, two, removed}, {footage});

    struct Case {
        std::string reference;
        std::string expected;
    } cases[] = {
        {"/Volumes/Media/a.mov", "/Volumes/Media/a.mov"},  // absolute: unchanged, unchecked
        {"a.mov", "/m/top/a.mov"},
        {top.id.to_string(), "/m/top/a.mov"},
        {"Footage/Interview", "/m/day1/b.mov"},
        {"Footage//Interview/", "/m/day1/b.mov"},
        {"Footage/b.mov", rejected("Media Bin path is ambiguous: Footage/b.mov")},
        {"c.mov", rejected("Media Bin file not found: c.mov")},
        {"b.mov", rejected("Media Bin file not found: b.mov")},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.reference), c.expected) << c.reference;

    // Ids match exactly: the upper-case form names nothing.
    std::string upper = top.id.to_string();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(resolve(upper), rejected("Media Bin file not found: " + upper));
    // The full path of either ambiguous item still resolves.
    EXPECT_EQ(runtime::block_on(bin_state::resolve_bin_file(*state, "/m/day2/b.mov")).value_or(""), "/m/day2/b.mov");
}

TEST_F(BinStateResolve, ABrokenBinChainFailsEveryRelativeLookup) {
    const utils::Uuid missing = utils::Uuid::v4();
    install({item("/m/a.mov", "a.mov", std::nullopt), item("/m/b.mov", "b.mov", missing)}, {});
    const std::string got = resolve("a.mov");
    EXPECT_EQ(got, rejected("bin folder " + missing.to_string() + " not found"));
    EXPECT_EQ(resolve("/m/b.mov"), "/m/b.mov");
}

}  // namespace
}  // namespace tavik::commands::media
