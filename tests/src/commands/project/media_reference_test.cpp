// References: one record per source whatever path reaches it, sources taken
// back from the quarantine, and their removal through a dispatcher, which
// never touches link or copy records.

#include "commands/project/media_reference.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/dirs.hpp"
#include "persistence/media/media_identity.hpp"
#include "ipc/dispatch.hpp"
#include "src/commands/project/audit_lines.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "types/import_record_files.hpp"

namespace tavik::commands::project::media_reference {
namespace {

namespace fs = std::filesystem;

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::size_t record_files(const fs::path& root) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(types::import_records_folder(root), ec), end; !ec && it != end; it.increment(ec)) {
        ++n;
    }
    return n;
}

class MediaReference : public ::testing::Test {
protected:
    void SetUp() override {
        testing::audit_log();  // set before anything records
        write_all(root() / ".tavik" / "project.tavik", "project {}\n");
        write_all(source(), "far bytes");
        fs::create_symlink(source(), outside() / "far link.mov");
        ASSERT_TRUE(register_media_reference_commands(dispatcher_));
    }
    fs::path root() const { return dir_.path() / "film"; }
    fs::path outside() const { return dir_.path() / "elsewhere"; }
    fs::path source() const { return outside() / "far.mov"; }
    void add_record(types::ImportMode mode, const fs::path& original) {
        types::ImportRecord record{utils::Uuid::v4(), mode, {}, original.string(), std::nullopt, std::nullopt};
        ASSERT_TRUE(types::write_import_record_blocking(root(), record));
    }
    std::string remove(const fs::path& original, const fs::path& project_root) {
        ipc::testing::Recorder recorder;
        nlohmann::json body = {
            {"request", {{"project_root", project_root.string()}, {"original_path", original.string()}}}};
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("remove_media_reference", std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    test::ScratchDir dir_{"media-reference"};
};

TEST_F(MediaReference, SameSourceComparesComponentsThenCanonicalPaths) {
    const std::tuple<fs::path, fs::path, bool> cases[] = {
        {source(), outside() / "." / "far.mov", true},
        {outside() / "far link.mov", source(), true},
        {outside() / "gone.mov", outside() / "gone.mov", true},
        {outside() / "gone.mov", outside() / "x" / ".." / "gone.mov", false},  // unresolvable: literal only
        {source(), root() / ".tavik" / "project.tavik", false},
    };
    for (const auto& [a, b, same] : cases) EXPECT_EQ(same_source(a, b), same) << a << " / " << b;
}

TEST_F(MediaReference, OneRecordPerSourceAndNeverALinkOrCopyRecord) {
    add_record(types::ImportMode::Link, source());
    add_record(types::ImportMode::Copy, source());
    auto first = reference_one(root().string(), source().string());
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->mode, types::ImportMode::Reference);
    EXPECT_EQ(first->media_id, stable_media_id(source().string()));
    EXPECT_EQ(first->original_path, source().string());
    EXPECT_EQ(first->project_relative_path, std::nullopt);
    EXPECT_EQ(record_files(root()), 3u);

    const auto written = fs::last_write_time(types::import_record_path(root(), first->media_id));
    auto again = reference_one(root().string(), (outside() / "far link.mov").string());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(record_files(root()), 3u);
    EXPECT_EQ(fs::last_write_time(types::import_record_path(root(), first->media_id)), written);

    const std::pair<std::string, std::string> refusals[] = {
        {(outside() / "none.mov").string(), "IO error: Source file not found: " + (outside() / "none.mov").string()},
        {"/", "IO error: Source has no file name"},
    };
    for (const auto& [path, error] : refusals) {
        auto r = reference_one(root().string(), path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().to_string(), error);
    }

    // A source sitting in the quarantine beside its place is moved back.
    write_all(outside() / ".orphans" / "back.mov", "back");
    auto restored = reference_one(root().string(), (outside() / "back.mov").string());
    ASSERT_TRUE(restored) << restored.error().to_string();
    EXPECT_TRUE(fs::exists(outside() / "back.mov"));
    EXPECT_FALSE(fs::exists(outside() / ".orphans" / "back.mov"));
}

TEST_F(MediaReference, RemovalDropsEveryReferenceRecordOfTheSource) {
    add_record(types::ImportMode::Link, source());
    add_record(types::ImportMode::Reference, source());
    add_record(types::ImportMode::Reference, outside() / "far link.mov");
    add_record(types::ImportMode::Reference, outside() / "other.mov");
    ASSERT_EQ(record_files(root()), 4u);

    EXPECT_EQ(remove(outside() / "unknown.mov", root()), "json:false");
    EXPECT_EQ(record_files(root()), 4u);
    EXPECT_EQ(remove(source(), root()), "json:true");
    EXPECT_EQ(record_files(root()), 2u);
    const auto records = types::read_import_records(root());
    for (const auto& record : records) {
        EXPECT_TRUE(record.mode == types::ImportMode::Link || record.original_path == (outside() / "other.mov").string());
    }
    const auto lines = testing::audit_lines_with("action=reference-remove path=" +
                                                 types::import_records_folder(root()).string());
    std::size_t mine = 0;
    for (const auto& line : lines) {
        mine += line.ends_with(" original=" + source().string()) ||
                line.ends_with(" original=" + (outside() / "far link.mov").string());
    }
    EXPECT_EQ(mine, 2u);

    // Not a project folder, or held by this process: refused.
    fs::create_directories(dir_.path() / "plain");
    EXPECT_EQ(remove(source(), dir_.path() / "plain"),
              "error:" + missing_project_entry_error(dir_.path() / "plain").to_json().dump());
    auto held = acquire_workspace_lifecycle_lock(root());
    ASSERT_TRUE(held);
    EXPECT_EQ(remove(outside() / "other.mov", root()),
              R"(error:{"code":"EditRejected","details":"This Tavik process is updating this project. Wait for the )"
              R"(current operation to finish, then try again."})");
    EXPECT_EQ(record_files(root()), 2u);
}

}  // namespace
}  // namespace tavik::commands::project::media_reference
