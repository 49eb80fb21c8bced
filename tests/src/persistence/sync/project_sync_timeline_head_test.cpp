// The timeline sync state files: the head record's two readings and its
// account guard, the agreed base, whole records under SIGKILL and under two
// writers at once, a lost head file recovered from the catalogue's durable
// copies, the unsent-edit count and the edit time.

#include "persistence/sync/project_sync_timeline_head.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../../state/local_project_repository/scratch_repository.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_unsent.hpp"
#include "server/client.hpp"
#include "state/local_project_catalog.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"

extern char** environ;

namespace tavik::commands::project::project_sync_timeline_head {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace unsent = project_sync_timeline_unsent;
namespace repo = state::local_project_repository;

constexpr const char* kChildPath = "TAVIK_TIMELINE_HEAD_WRITER_PATH";
constexpr const char* kChildTag = "TAVIK_TIMELINE_HEAD_WRITER_TAG";

server::AccountBearer head_bearer(const char* account = "acct-a") {
    server::AccountBearer b;
    b.user_id = account;
    b.base_url = "http://127.0.0.1:9";
    return b;
}

// A base document large enough that a write takes several system calls.
Json base_document(int n, std::size_t padding = 1) {
    return Json{{"version", 2},
                {"mediaBin", {{"folders", Json::array()}, {"items", Json::array()}}},
                {"timeline", {{"version", 1}, {"sequences", Json::array()}, {"note", std::string(padding, 'a' + n % 26)}}}};
}

TimelineHead head_of(const Json& base, std::uint64_t revision) {
    return {*project_sync_timeline_document::document_hash(base), revision};
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TimelineHeadFile, WritesTheTableOrderAndReadsBothForms) {
    test::ScratchDir dir("timeline-head");
    const fs::path path = dir.path() / "project-sync-timeline-x.json";
    const Json base = base_document(1);
    ASSERT_TRUE(runtime::block_on(store_live_progress_at(path, head_bearer(), head_of(base, 7), base, 3, std::nullopt)));
    const std::string text = file_text(path);
    EXPECT_TRUE(text.starts_with(R"({"serverOrigin":"http://127.0.0.1:9","accountId":"acct-a","remoteRevision":7,)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"(,"localRevision":3,"operationProtocol":true})")) << text;
    EXPECT_EQ(text.find("localBase"), std::string::npos);

    auto stored = load_stored_at(path, head_bearer());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->remote_revision, 7u);
    EXPECT_EQ(stored->local_revision, 3u);
    EXPECT_EQ(stored->base, base);
    EXPECT_TRUE(stored->operation_protocol);
    EXPECT_EQ(agreed_base(*stored), base);
    EXPECT_EQ(load_head_for(path, "http://127.0.0.1:9", "acct-a"), std::pair(head_of(base, 7).content_hash, std::uint64_t{7}));

    // Another account or server reads as none.
    EXPECT_FALSE(load_stored_at(path, head_bearer("acct-b")));
    EXPECT_FALSE(load_head_for(path, "http://other", "acct-a"));

    // The form before the operation protocol; the array form.
    std::ofstream(path) << R"({"serverOrigin":"http://127.0.0.1:9","accountId":"acct-a","remoteRevision":2,"contentHash":"h","extra":1})";
    auto old = load_stored_at(path, head_bearer());
    ASSERT_TRUE(old);
    EXPECT_EQ(old->local_revision, 0u);
    EXPECT_FALSE(old->operation_protocol);
    EXPECT_FALSE(old->base);
    std::ofstream(path) << R"(["http://127.0.0.1:9","acct-a",4,"h",null,9])";
    auto array = load_stored_at(path, head_bearer());
    ASSERT_TRUE(array);
    EXPECT_EQ(array->remote_revision, 4u);
    EXPECT_EQ(array->local_revision, 9u);
    std::ofstream(path) << R"({"serverOrigin":"http://127.0.0.1:9","accountId":"acct-a"})";
    EXPECT_FALSE(load_stored_at(path, head_bearer()));
}

TEST(TimelineHeadFile, AgreedBaseAndProtocolVersion) {
    const Json base = base_document(2);
    StoredHead record = live_progress(head_bearer(), head_of(base, 1), base, 0, std::nullopt);
    EXPECT_TRUE(record.operation_protocol);
    EXPECT_TRUE(agreed_base(record));
    StoredHead edited = record;
    (*edited.base)["timeline"]["note"] = "changed";
    EXPECT_FALSE(agreed_base(edited));
    Json float_version = base;
    float_version["version"] = 2.0;
    EXPECT_FALSE(live_progress(head_bearer(), head_of(base, 1), float_version, 0, std::nullopt).operation_protocol);
    float_version["version"] = "2";
    EXPECT_FALSE(live_progress(head_bearer(), head_of(base, 1), float_version, 0, std::nullopt).operation_protocol);
}

// The process keeps a head file's parse while the file stays the same; any
// rewrite, by rename or in place, is read again and a corrupted base is
// never taken for the agreed one.
TEST(TimelineHeadFile, SharedParseFollowsEveryRewrite) {
    test::ScratchDir dir("timeline-head-shared");
    const fs::path path = dir.path() / "project-sync-timeline-shared.json";
    const Json base = base_document(3, 64);
    ASSERT_TRUE(runtime::block_on(store_live_progress_at(path, head_bearer(), head_of(base, 7), base, 3, std::nullopt)));

    // Fresh files are read every time: a stamp proves nothing within a tick.
    auto fresh = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, *load_stored_at(path, head_bearer()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto first = load_stored_shared(path, head_bearer());
    auto again = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), again.get()) << "an unchanged settled file is parsed once";
    EXPECT_EQ(first->remote_revision, 7u);
    ASSERT_NE(agreed_base_of(*first), nullptr);
    EXPECT_EQ(*agreed_base_of(*again), base);
    EXPECT_FALSE(load_stored_shared(path, head_bearer("acct-b"))) << "the account guard holds for a kept parse";

    // Replaced by rename, as every writer does.
    const Json next = base_document(4, 64);
    ASSERT_TRUE(runtime::block_on(store_live_progress_at(path, head_bearer(), head_of(next, 8), next, 4, std::nullopt)));
    auto renamed = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->remote_revision, 8u);
    EXPECT_EQ(*agreed_base_of(*renamed), next);
    EXPECT_EQ(first->remote_revision, 7u) << "a record already handed out stays as it was";

    // Rewritten in place with the same size: the base no longer matches its
    // hash, and the answer must say so at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto settled = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(settled);
    ASSERT_NE(agreed_base_of(*settled), nullptr);
    std::string text = file_text(path);
    const std::string note(64, 'e');
    const auto at = text.find(note);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, note.size(), std::string(64, 'z'));
    {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    auto edited = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(edited);
    EXPECT_NE(edited.get(), settled.get());
    EXPECT_EQ(agreed_base_of(*edited), nullptr);
    EXPECT_EQ(agreed_base(*edited), std::nullopt);

    // A record of no file is checked afresh; a file gone reads as none.
    StoredHead loose = *renamed;
    EXPECT_NE(agreed_base_of(loose), nullptr);
    (*loose.base)["timeline"]["note"] = "changed";
    EXPECT_EQ(agreed_base_of(loose), nullptr);
    fs::remove(path);
    EXPECT_FALSE(load_stored_shared(path, head_bearer()));
}

// A file too recent for its stamp is read every time, but the same bytes
// are not parsed twice: whatever the write, the record follows the bytes.
TEST(TimelineHeadFile, FreshFileWithTheSameBytesKeepsItsParse) {
    test::ScratchDir dir("timeline-head-fresh-bytes");
    const fs::path path = dir.path() / "project-sync-timeline-fresh.json";
    const Json base = base_document(5, 64);
    ASSERT_TRUE(runtime::block_on(store_live_progress_at(path, head_bearer(), head_of(base, 7), base, 3, std::nullopt)));
    auto first = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(first);
    ASSERT_NE(agreed_base_of(*first), nullptr);
    EXPECT_EQ(load_stored_shared(path, head_bearer()).get(), first.get()) << "unchanged bytes are not parsed again";

    // Another window writes the very same record: a new file, the same bytes.
    ASSERT_TRUE(runtime::block_on(store_live_progress_at(path, head_bearer(), head_of(base, 7), base, 3, std::nullopt)));
    auto same = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(same);
    EXPECT_EQ(same.get(), first.get());
    EXPECT_EQ(*agreed_base_of(*same), base);
    EXPECT_FALSE(load_stored_shared(path, head_bearer("acct-b"))) << "the account guard holds for a kept parse";

    // Another process rewrites it in place within the same tick, same size.
    const std::string original = file_text(path);
    std::string text = original;
    const auto at = text.find(std::string(64, 'f'));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 64, std::string(64, 'y'));
    const auto rewrite = [&](const std::string& bytes) {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    rewrite(text);
    auto edited = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(edited);
    EXPECT_NE(edited.get(), first.get());
    EXPECT_EQ(agreed_base_of(*edited), nullptr) << "the changed base no longer matches its hash";
    EXPECT_EQ(*edited, *load_stored_at(path, head_bearer()));

    // A record with other values written by the next turn.
    const Json next = base_document(6, 64);
    ASSERT_TRUE(runtime::block_on(store_live_progress_at(path, head_bearer(), head_of(next, 8), next, 4, std::nullopt)));
    auto moved_on = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(moved_on);
    EXPECT_EQ(moved_on->remote_revision, 8u);
    EXPECT_EQ(*agreed_base_of(*moved_on), next);

    // Back to the first bytes: parsed afresh, equal to the first record.
    rewrite(original);
    fs::resize_file(path, original.size());
    auto back = load_stored_shared(path, head_bearer());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *first);
    EXPECT_EQ(*agreed_base_of(*back), base);
    EXPECT_EQ(first->remote_revision, 7u) << "a record already handed out stays as it was";
}

// The child of the kill test: writes records of its own until killed.
TEST(TimelineHeadFileChild, WritesUntilKilled) {
    const char* path = std::getenv(kChildPath);
    if (path == nullptr) GTEST_SKIP() << "run by TimelineHeadFile.WholeRecordsUnderKillAndTwoWriters";
    const int tag = std::atoi(std::getenv(kChildTag));
    for (std::uint64_t n = 1;; ++n) {
        const Json base = base_document(tag, 256 * 1024);
        auto stored = runtime::block_on(
            store_live_progress_at(path, head_bearer(), head_of(base, n), base, static_cast<std::uint64_t>(tag), std::nullopt));
        if (!stored) return;
    }
}

pid_t start_writer(const fs::path& path, int tag) {
    const std::string path_env = std::string(kChildPath) + "=" + path.string();
    const std::string tag_env = std::string(kChildTag) + "=" + std::to_string(tag);
    std::vector<std::string> env_texts = {path_env, tag_env};
    for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
    std::vector<char*> env;
    for (auto& t : env_texts) env.push_back(t.data());
    env.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=TimelineHeadFileChild.WritesUntilKilled";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
    return pid;
}

// Every reading of the file is none (nothing written yet) or a whole record
// of one writer, whose base hashes to its content hash.
void expect_whole(const fs::path& path) {
    if (!fs::exists(path)) return;
    auto stored = load_stored_at(path, head_bearer());
    ASSERT_TRUE(stored) << "a partial or mixed head file: " << file_text(path).substr(0, 200);
    EXPECT_TRUE(agreed_base(*stored)) << "the base does not match its hash";
    EXPECT_EQ((*stored->base)["timeline"]["note"].get<std::string>()[0], static_cast<char>('a' + stored->local_revision % 26));
}

TEST(TimelineHeadFile, WholeRecordsUnderKillAndTwoWriters) {
    test::ScratchDir dir("timeline-head-kill");
    const fs::path path = dir.path() / "project-sync-timeline-k.json";
    // Kills at moments spread over the first writes.
    for (int round = 0; round < 6; ++round) {
        const pid_t a = start_writer(path, 1);
        const pid_t b = start_writer(path, 2);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        // A loaded machine may take long to start the children: wait for a
        // write of this round before the kill's own delay starts.
        std::error_code ec;
        const auto written_before = fs::last_write_time(path, ec);
        const auto started = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - started < std::chrono::seconds(120)) {
            std::error_code now_ec;
            const auto written = fs::last_write_time(path, now_ec);
            if (!now_ec && (ec || written != written_before)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + 60 * round);
        while (std::chrono::steady_clock::now() < deadline) {
            expect_whole(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        ::kill(a, SIGKILL);
        ::kill(b, SIGKILL);
        int status = 0;
        ::waitpid(a, &status, 0);
        ::waitpid(b, &status, 0);
        expect_whole(path);
    }
    ASSERT_TRUE(fs::exists(path)) << "the writers never wrote";
    // Two writers of one process at once, through the per-destination lock.
    std::atomic<bool> failed = false;
    auto writer = [&](int tag) {
        for (int n = 1; n <= 30; ++n) {
            const Json base = base_document(tag, 64 * 1024);
            if (!runtime::block_on(store_live_progress_at(path, head_bearer(), head_of(base, n), base,
                                                          static_cast<std::uint64_t>(tag), std::nullopt))) {
                failed = true;
            }
        }
    };
    std::thread one(writer, 3);
    std::thread two(writer, 4);
    for (int i = 0; i < 50; ++i) {
        expect_whole(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    one.join();
    two.join();
    EXPECT_FALSE(failed);
    expect_whole(path);
}

class TimelineHeadRecovery : public ::testing::Test {
protected:
    repo::test::ScratchRepository scratch{"timeline-head-recovery"};
    state::LocalProjectCatalog catalog = state::LocalProjectCatalog::unavailable("unset");
    const types::project_model::ProjectId id = *types::project_model::ProjectId::parse("5e5e5e5e-0000-4000-8000-000000000011");
    types::ProjectState project;

    void SetUp() override {
        ASSERT_EQ(scratch.open_error(), "");
        const fs::path root = scratch.root() / "film";
        fs::create_directories(root);
        project.project_info.name = "Film";
        project.sequences.push_back(make_seed_sequence(project.project_settings));
        auto adoption = runtime::block_on(build_workspace_adoption_with_canvas(std::nullopt, id.uuid(), root, project));
        ASSERT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = repo::CatalogProjectOwnership::personal();
        ASSERT_TRUE(scratch.repo().adopt_workspace(*adoption));
        catalog = state::LocalProjectCatalog::initialize(scratch.root() / "data");
        ASSERT_TRUE(catalog.available());
    }

    // An install of a server head, as the live loop records it.
    void install(const StoredHead& head, const std::string& name) {
        project.sequences[0].name = name;
        auto plan = timeline_persistence(project);
        ASSERT_TRUE(plan);
        Json progress = Json::parse(*write_stored_head(head));
        ASSERT_TRUE(runtime::block_on(project_sync_catalog::persist_timeline_transaction_with_progress(
            catalog, project, "timeline-remote-install", id, std::move(*plan), std::nullopt,
            project_sync_catalog::TimelineCheckpoint{progress, Json::array()})));
    }
};

TEST_F(TimelineHeadRecovery, ALostHeadFileComesBackFromTheCatalogue) {
    const Json first = base_document(5);
    const Json second = base_document(6);
    install(live_progress(head_bearer(), head_of(first, 4), first, 0, std::nullopt), "One");
    install(live_progress(head_bearer("acct-b"), head_of(second, 99), second, 0, std::nullopt), "Other account");
    install(live_progress(head_bearer(), head_of(second, 5), second, 0, std::nullopt), "Two");

    // The head file is gone: the newest durable head of this account.
    auto recovered = recover_progress(catalog, id, head_bearer(), std::nullopt);
    ASSERT_TRUE(recovered) << recovered.error();
    ASSERT_TRUE(*recovered);
    EXPECT_EQ((*recovered)->remote_revision, 5u);
    EXPECT_EQ((*recovered)->base, second);
    EXPECT_GT((*recovered)->local_revision, 1u);

    // A file already at that catalogue revision stays as it is.
    auto same = recover_progress(catalog, id, head_bearer(), *recovered);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *recovered);

    // A file ahead of the durable copies is not replaced by an older one.
    StoredHead ahead = live_progress(head_bearer(), head_of(first, 50), first, 0, std::nullopt);
    auto kept = recover_progress(catalog, id, head_bearer(), ahead);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)->remote_revision, 50u);

    // A tampered durable copy is reported, not trusted.
    StoredHead tampered = live_progress(head_bearer(), head_of(first, 6), second, 0, std::nullopt);
    install(tampered, "Tampered");
    auto corrupt = recover_progress(catalog, id, head_bearer(), *recovered);
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error(), "Corrupt durable Timeline progress");

    EXPECT_EQ(recover_progress(state::LocalProjectCatalog::unavailable("x"), id, head_bearer(), std::nullopt).error(),
              "Local Timeline catalog is unavailable");
    const auto unknown = *types::project_model::ProjectId::parse("5e5e5e5e-0000-4000-8000-0000000000ff");
    auto none = recover_progress(catalog, unknown, head_bearer(), ahead);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, ahead);
}

TEST(TimelineUnsentEdits, CountsDistinctStatesOnOneBase) {
    test::ScratchDir dir("timeline-unsent");
    const fs::path path = dir.path() / "project-sync-timeline-unsent-x.json";
    auto count = [&](const char* last, std::optional<std::string> base) {
        return runtime::block_on(unsent::count_unsent_edit(path, last, std::move(base)));
    };
    EXPECT_EQ(count("l1", "b"), 1u);
    EXPECT_EQ(count("l1", "b"), 1u);
    EXPECT_EQ(count("l1", "b"), 1u);
    EXPECT_EQ(count("l2", "b"), 2u);
    EXPECT_EQ(count("l3", "b"), 3u);
    EXPECT_EQ(file_text(path), R"({"base":"b","last":"l3","count":3})");
    EXPECT_EQ(count("l4", "b2"), 1u) << "a new base restarts the count";
    EXPECT_EQ(count("b2", "b2"), 0u);
    EXPECT_FALSE(fs::exists(path)) << "back at the head's content clears the file";
    EXPECT_EQ(count("l1", std::nullopt), 1u);
    EXPECT_EQ(file_text(path), R"({"base":null,"last":"l1","count":1})");
    std::ofstream(path) << R"({"last":"l1","count":4})";
    EXPECT_EQ(unsent::read_unsent(path), (unsent::UnsentEdits{std::nullopt, "l1", 4}));
    std::ofstream(path) << "{broken";
    EXPECT_EQ(count("l9", std::nullopt), 1u);
}

TEST(TimelineUnsentEdits, EditTimeIsWhenTheContentWasFirstSeen) {
    test::ScratchDir dir("timeline-edit-time");
    const fs::path path = dir.path() / "project-sync-timeline-edit-x.json";
    const tavik::json::UtcDateTime t1{std::chrono::seconds(1'700'000'000)};
    const tavik::json::UtcDateTime t2 = t1 + std::chrono::minutes(5);
    EXPECT_EQ(runtime::block_on(unsent::edit_time(path, "h1", t1)), t1);
    EXPECT_EQ(runtime::block_on(unsent::edit_time(path, "h1", t2)), t1);
    EXPECT_EQ(file_text(path), R"({"contentHash":"h1","editedAt":"2023-11-14T22:13:20Z"})");
    EXPECT_EQ(runtime::block_on(unsent::edit_time(path, "h2", t2)), t2);
    EXPECT_EQ(runtime::block_on(unsent::edit_time(std::nullopt, "h2", t1)), t1);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_timeline_head
