// Describe records: their key (checked against b3sum), the written form,
// the fingerprint that makes a record stale, the readers' refusals, and the
// command through a dispatcher.

#include "commands/project/describe_index.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/dirs.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/project_sessions.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::project::describe_index {
namespace {

namespace fs = std::filesystem;

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string b3sum(std::string_view bytes) {
    auto out = test::shell_output("printf %s " + test::shell_quote(bytes) + " | b3sum --no-names");
    return out ? out->substr(0, 64) : "<b3sum failed>";
}

void set_mtime(const fs::path& path, long seconds, long micros) {
    const struct ::timeval times[2] = {{seconds, micros}, {seconds, micros}};
    ::utimes(path.c_str(), times);
}

class DescribeIndex : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / ".tavik");
        write_all(root() / ".tavik" / "project.tavik", "project {}\n");
        write_all(media(), "twelve bytes");
        set_mtime(media(), 1700000000, 250000);
    }
    fs::path root() const { return dir_.path() / "film"; }
    fs::path media() const { return root() / "media" / "clip.mov"; }
    test::ScratchDir dir_{"describe-index"};
};

TEST_F(DescribeIndex, RecordsAreKeyedByTheCanonicalPath) {
    fs::create_symlink(media(), dir_.path() / "clip link.mov");
    const fs::path canonical = fs::canonical(media());
    const fs::path expected = root() / ".tavik" / "describe" / (b3sum(canonical.native()) + ".json");
    EXPECT_EQ(record_path(root(), media()), expected);
    EXPECT_EQ(record_path(root(), dir_.path() / "clip link.mov"), expected);
    EXPECT_EQ(record_path(root(), root() / "media" / "." / "clip.mov"), expected);
    EXPECT_EQ(stable_media_id((dir_.path() / "clip link.mov").string()), stable_media_id(media().string()));
    // A missing file is keyed by its path as written.
    const std::string missing = (root() / "gone" / ".." / "x.mov").string();
    EXPECT_EQ(record_path(root(), missing).filename(), b3sum(missing) + ".json");
}

TEST_F(DescribeIndex, AWrittenRecordReadsBackUntilTheFileChanges) {
    const DescribeFields fields{"A long shot", {"dusk", "beach"}, std::nullopt};
    ASSERT_TRUE(write_describe(root(), media(), fields));
    EXPECT_EQ(read_all(record_path(root(), media())),
              "{\n  \"version\": 1,\n  \"size\": 12,\n  \"mtime_ns\": 1700000000250000000,\n"
              "  \"description\": \"A long shot\",\n  \"tags\": [\n    \"dusk\",\n    \"beach\"\n  ],\n"
              "  \"transcript\": null\n}");
    EXPECT_EQ(read_describe(root(), media()), fields);

    set_mtime(media(), 1700000001, 0);
    EXPECT_EQ(read_describe(root(), media()), std::nullopt);
    EXPECT_TRUE(fs::exists(record_path(root(), media())));

    // A file that is not there: (0, 0), valid until the file appears.
    const fs::path later = root() / "media" / "later.mov";
    ASSERT_TRUE(write_describe(root(), later, {"soon", {}, "words"}));
    EXPECT_NE(read_all(record_path(root(), later)).find("\"size\": 0,\n  \"mtime_ns\": 0,"), std::string::npos);
    EXPECT_EQ(read_describe(root(), later), (DescribeFields{"soon", {}, "words"}));
    write_all(later, "x");
    EXPECT_EQ(read_describe(root(), later), std::nullopt);

    // Before 1970 the time counts as 0.
    set_mtime(media(), -100, 0);
    EXPECT_EQ(fingerprint(media()), (Fingerprint{12, 0}));
}

TEST_F(DescribeIndex, OnlyWellFormedVersionOneRecordsApply) {
    const std::string head = R"({"version": 1, "size": 12, "mtime_ns": 1700000000250000000)";
    const std::pair<std::string, std::optional<DescribeFields>> cases[] = {
        {head + "}", DescribeFields{}},
        {head + R"(, "tags": ["a"], "extra": 1})", DescribeFields{std::nullopt, {"a"}, std::nullopt}},
        {R"({"version": 2, "size": 12, "mtime_ns": 1700000000250000000})", std::nullopt},
        {R"({"version": 1, "size": 12})", std::nullopt},
        {head + R"(, "size": 12})", std::nullopt},
        {head + "} x", std::nullopt},
        {head + R"(, "tags": "a"})", std::nullopt},
        {R"({"version": 1, "size": 13, "mtime_ns": 1700000000250000000})", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        write_all(record_path(root(), media()), text);
        EXPECT_EQ(read_describe(root(), media()), expected) << text;
    }
}

TEST_F(DescribeIndex, ApplyingKeepsAnEarlierTranscriptAndRekeyingCopies) {
    types::MediaItem item;
    item.description = "old";
    item.tags = {"x"};
    item.transcript = "kept";
    apply_describe(item, {std::nullopt, {"y", "z"}, std::nullopt});
    EXPECT_EQ(item.description, std::nullopt);
    EXPECT_EQ(item.tags, (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(item.transcript, "kept");
    apply_describe(item, {"new", {}, "said"});
    EXPECT_EQ(item.transcript, "said");

    ASSERT_TRUE(write_describe(root(), media(), {"moved", {}, std::nullopt}));
    const fs::path moved = root() / "bin" / "clip.mov";
    fs::create_directories(moved.parent_path());
    fs::rename(media(), moved);
    rekey_describe_record(root(), media(), moved);
    EXPECT_EQ(read_describe(root(), moved), (DescribeFields{"moved", {}, std::nullopt}));
    // Nothing to copy, or one record path for both: nothing happens.
    rekey_describe_record(root(), root() / "none.mov", root() / "other.mov");
    EXPECT_FALSE(fs::exists(record_path(root(), root() / "other.mov")));
    rekey_describe_record(root(), moved, root() / "bin" / "." / "clip.mov");
}

class DescribeCommand : public DescribeIndex {
protected:
    void SetUp() override {
        DescribeIndex::SetUp();
        state_ = state::app::testing::make_main_state("Film");
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(state_)));
        ASSERT_TRUE(register_describe_commands(dispatcher_));
    }
    std::string call(nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("save_media_describe", std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(DescribeCommand, SavesUpdatesLoadedItemsOfThatPathAndTellsEveryWindow) {
    const nlohmann::json body = {{"path", media().string()}, {"description", "Sunset"}, {"tags", {"sky"}}};
    EXPECT_EQ(call(body), R"(error:{"code":"EditRejected","details":"No active project"})");

    types::MediaItem same;
    same.id = utils::Uuid::v4();
    same.file_path = (root() / "media" / "" / "clip.mov").string();
    same.transcript = "earlier";
    types::MediaItem other = same;
    other.id = utils::Uuid::v4();
    fs::create_symlink(media(), root() / "clip link.mov");
    other.file_path = (root() / "clip link.mov").string();
    runtime::block_on([](state::app::AppState& s, std::string entry, types::MediaItem a,
                         types::MediaItem b) -> runtime::Task<void> {
        {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }
        auto cached = co_await s.project.media_by_id.write();
        cached->emplace(a.id, a);
        cached->emplace(b.id, b);
    }(*state_, (root() / ".tavik" / "project.tavik").string(), same, other));

    // Held by this process: refused, nothing written or sent.
    {
        auto held = acquire_workspace_lifecycle_lock(root());
        ASSERT_TRUE(held);
        EXPECT_EQ(call(body), R"(error:{"code":"EditRejected","details":"This Tavik process is updating this )"
                              R"(project. Wait for the current operation to finish, then try again."})");
        EXPECT_FALSE(fs::exists(record_path(root(), media())));
        EXPECT_TRUE(app_.emitted().empty());
    }

    EXPECT_EQ(call(body), "json:null");
    EXPECT_EQ(read_describe(root(), media()), (DescribeFields{"Sunset", {"sky"}, std::nullopt}));
    const auto cached = runtime::block_on(
        [](state::app::AppState& s) -> runtime::Task<std::map<utils::Uuid, types::MediaItem>> {
            auto held = co_await s.project.media_by_id.read();
            co_return *held;
        }(*state_));
    EXPECT_EQ(cached.at(same.id).description, "Sunset");
    EXPECT_EQ(cached.at(same.id).tags, (std::vector<std::string>{"sky"}));
    EXPECT_EQ(cached.at(same.id).transcript, "earlier");
    EXPECT_EQ(cached.at(other.id).description, std::nullopt);  // another spelling is another item
    const auto emitted = app_.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "media-describe-ready");
    EXPECT_EQ(emitted[0].payload.dump(), nlohmann::json({{"path", media().string()},
                                                         {"description", "Sunset"},
                                                         {"tags", {"sky"}},
                                                         {"transcript", nullptr}})
                                             .dump());
}

}  // namespace
}  // namespace tavik::commands::project::describe_index
