#include "local_models/jobs.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_models/job_access.hpp"
#include "local_models/jobs_recovery.hpp"
#include "src/local_models/store_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_models::jobs {
namespace {

namespace fs = std::filesystem;
using recovery::LocalTaskLookup;

const std::string kDevice = "0123456789abcdef0123456789abcdef";
const std::string kUuid = "2f1c6d0e-8a4b-4c3d-9e2f-1a2b3c4d5e6f";

using local_models::test::write_file;

std::string read_text(const fs::path& path) { return local_models::test::file_text(path); }

std::string task_id(int n = 0) {
    std::string uuid = kUuid;
    uuid.back() = "0123456789abcdef"[n % 16];
    uuid[uuid.size() - 2] = "0123456789abcdef"[(n / 16) % 16];
    return "local-" + kDevice + "-" + uuid;
}

LocalJobOwner local_owner() { return {"project-1", std::nullopt, std::nullopt}; }
LocalJobOwner signed_owner() { return {"project-1", "account-1", "https://tavik.example"}; }

// A journal folder with this device's id and a project folder beside it.
struct Journal {
    tavik::test::ScratchDir scratch{"jobs"};
    fs::path root = scratch.path() / "local-video" / "jobs";
    fs::path project = scratch.path() / "project";

    Journal() {
        fs::create_directories(root);
        fs::create_directories(project);
        write_file(root / "device_id", kDevice);
    }

    LocalJob job(const std::string& id, const std::string& status, LocalJobOwner owner = local_owner(),
                 std::optional<nlohmann::json> params = std::nullopt) const {
        LocalJob job;
        job.record.task_id = id;
        job.record.type = "video";
        job.record.status = status;
        job.record.progress = 0.5;
        job.record.progress_message = "Sampling";
        job.record.params = std::move(params);
        job.record.created_at = "2026-12-01T10:00:00.000Z";
        job.record.updated_at = "2026-12-01T10:00:00.000Z";
        job.project_root = fs::canonical(project).string();
        job.owner = std::move(owner);
        return job;
    }
    void put(const LocalJob& job) const { write_file(root / (job.record.task_id + ".json"), encode_job(job).value()); }
    static nlohmann::json slot(const std::string& node, const std::string& result) {
        return {{"graph_node_id", node}, {"graph_result_id", result}};
    }
};

TEST(LocalJobRecords, TaskIdForms) {
    struct Case {
        std::string id;
        std::string expected;  // empty: accepted
    };
    std::string upper_uuid = kUuid;
    for (char& c : upper_uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string v1 = "2f1c6d0e-8a4b-1c3d-9e2f-1a2b3c4d5e6f";
    const std::string simple = "2f1c6d0e8a4b4c3d9e2f1a2b3c4d5e6f";
    const std::vector<Case> cases = {
        {task_id(), ""},
        {"local-" + kDevice + "-" + upper_uuid, "Malformed local task ID"},
        {"local-" + kDevice + "-" + v1, "Malformed local task ID"},
        {"local-" + kDevice + "-{" + kUuid + "}", "Malformed local task ID"},
        {"local-" + kDevice + "-" + simple, "Malformed local task ID"},
        {task_id() + "x", "Malformed local task ID"},
        {"local-" + kDevice + "-2f1c6d0e-8a4b-4c3d-1e2f-1a2b3c4d5e6f", "Malformed local task ID"},  // variant
        {"remote-" + kDevice + "-" + kUuid, "Malformed local task ID"},
        {"local-" + kDevice, "Malformed local task ID"},
        {"local-" + kDevice.substr(1) + "-" + kUuid, "Malformed local task device ID"},
        {"local-" + kDevice + "0-" + kUuid, "Malformed local task device ID"},
        {"local-0123456789ABCDEF0123456789abcdef-" + kUuid, "Malformed local task device ID"},
        {"local-../../../../etc/passwd-" + kUuid, "Malformed local task device ID"},
        {"local-ffffffffffffffffffffffffffffffff-" + kUuid, "Local task belongs to another device"},
    };
    for (const auto& c : cases) {
        auto name = job_file_name(c.id, kDevice);
        if (c.expected.empty()) {
            EXPECT_EQ(name.value(), c.id + ".json");
        } else {
            EXPECT_EQ(name.error(), c.expected) << c.id;
        }
    }
}

TEST(LocalJobRecords, DeviceIdFiles) {
    struct Case {
        std::string content;
        bool link;
        std::string expected;  // empty: the content is the id
    };
    const std::vector<Case> cases = {
        {kDevice, false, ""},
        {kDevice + "\n", false, "Local journal file is not regular or exceeds size limit"},
        {"0123456789ABCDEF0123456789abcdef", false, "Corrupt local device ID; refusing to replace task ownership"},
        {std::string(31, 'a') + "\xff", false, "Corrupt local device ID"},
        {kDevice, true, "Linked local journal paths are not supported"},
    };
    for (const auto& c : cases) {
        tavik::test::ScratchDir dir("device");
        const fs::path file = dir.path() / "device_id";
        if (c.link) {
            write_file(dir.path() / "real", c.content);
            fs::create_symlink(dir.path() / "real", file);
        } else {
            write_file(file, c.content);
        }
        auto id = load_device_id(dir.path());
        if (c.expected.empty()) {
            EXPECT_EQ(id.value(), c.content);
        } else {
            EXPECT_EQ(id.error(), c.expected) << c.content;
            if (!c.link) { EXPECT_EQ(read_text(file), c.content) << "a damaged id is never replaced"; }
        }
    }
    tavik::test::ScratchDir fresh("device");
    const std::string made = load_device_id(fresh.path()).value();
    EXPECT_TRUE(valid_device_id(made));
    EXPECT_EQ(load_device_id(fresh.path()).value(), made);
}

TEST(LocalJobRecords, BoundedReadsAndAtomicWrites) {
    tavik::test::ScratchDir dir("bounded");
    const fs::path entry = dir.path() / "entry.json";
    write_file(entry, std::string(kJobEntryByteLimit, 'x'));
    EXPECT_EQ(read_bounded(entry, kJobEntryByteLimit).value().size(), kJobEntryByteLimit);
    write_file(entry, std::string(kJobEntryByteLimit + 1, 'x'));
    EXPECT_EQ(read_bounded(entry, kJobEntryByteLimit).error(), "Local journal file is not regular or exceeds size limit");
    EXPECT_EQ(read_bounded(dir.path() / "missing", 8).error(),
              "Cannot read local journal " + (dir.path() / "missing").string() + ": No such file or directory (os error 2)");

    ASSERT_TRUE(write_atomic(entry, "one"));
    ASSERT_TRUE(write_atomic(entry, "two"));
    EXPECT_EQ(read_text(entry), "two");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"entry.json"}) << "no staging file is left";
    EXPECT_EQ((fs::status(entry).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

    fs::create_symlink(entry, dir.path() / "link.json");
    EXPECT_EQ(write_atomic(dir.path() / "link.json", "x").error(), "Linked local journal paths are not supported");
    EXPECT_EQ(read_bounded(dir.path() / "link.json", 8).error(), "Linked local journal paths are not supported");
    EXPECT_EQ(read_text(entry), "two");
}

TEST(LocalJobRecords, OwnersAndProjects) {
    struct Case {
        LocalJobOwner owner;
        bool valid;
    };
    const std::vector<Case> cases = {
        {local_owner(), true},
        {signed_owner(), true},
        {{"project-1", "account-1", std::nullopt}, false},
        {{"project-1", std::nullopt, "https://tavik.example"}, false},
        {{"project-1", "  ", "https://tavik.example"}, false},
        {{"\u3000", std::nullopt, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        auto ok = c.owner.validate();
        EXPECT_EQ(ok.has_value(), c.valid) << c.owner.project_id;
        if (!ok) { EXPECT_EQ(ok.error(), "Local task requires a project ID and matching account/server authority"); }
    }

    tavik::test::ScratchDir dir("project");
    fs::create_directories(dir.path() / "real");
    fs::create_symlink(dir.path() / "real", dir.path() / "via-link");
    write_file(dir.path() / "file", "x");
    EXPECT_EQ(canonical_project(dir.path() / "via-link").value(), fs::canonical(dir.path() / "real").string());
    EXPECT_EQ(canonical_project(dir.path() / "file").error(), "Local task project root must be a directory");
    EXPECT_TRUE(canonical_project(dir.path() / "missing").error().starts_with("Cannot resolve local task project: "));
}

TEST(LocalJobRecords, EntryTextIsCompactInKeyOrder) {
    Journal j;
    LocalJob job = j.job(task_id(), "running");
    job.record.progress_message.reset();
    const std::string text = encode_job(job).value();
    EXPECT_EQ(text.substr(0, 48), "{\"record\":{\"task_id\":\"" + task_id().substr(0, 26));
    EXPECT_NE(text.find("\"progress\":0.5,\"progress_message\":null,\"result_url\":null"), std::string::npos);
    EXPECT_NE(text.find("},\"project_root\":"), std::string::npos);
    EXPECT_NE(text.find("\"owner\":{\"project_id\":\"project-1\",\"account_id\":null,\"server_origin\":null}}"),
              std::string::npos);
    EXPECT_EQ(decode_job(text).value(), job);
    EXPECT_FALSE(decode_job(text + "x"));
    EXPECT_FALSE(decode_job("{\"record\":{},\"record\":{}}"));
}

TEST(LocalJobStore, SecondOpenOfOneJournalIsRefused) {
    Journal j;
    {
        auto first = LocalJobStore::open(j.root);
        ASSERT_TRUE(first) << first.error();
        auto second = LocalJobStore::open(j.root);
        ASSERT_FALSE(second);
        EXPECT_TRUE(second.error().starts_with("Local task journal is already in use or cannot be locked: "));
    }
    EXPECT_TRUE(LocalJobStore::open(j.root));
    // Another process holding the lock, as flock(1) does; it waits while a
    // probe below holds the lock for a moment.
    const std::string command = "setsid flock -o " + (j.root / ".lock").string() + " sleep 30 & echo $!";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int holder = 0;
    ASSERT_EQ(std::fscanf(pipe, "%d", &holder), 1);
    ::pclose(pipe);
    // The holder takes the lock soon after it starts; wait for it to show.
    std::optional<std::string> refused;
    for (int i = 0; i < 200 && !refused; ++i) {
        auto store = LocalJobStore::open(j.root);
        if (!store) refused = store.error();
        else ::usleep(20'000);
    }
    ::kill(-holder, SIGKILL);  // its own process group: flock and its sleep
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->starts_with("Local task journal is already in use or cannot be locked: "));
}

TEST(LocalJobStore, OpenFailsActiveTasksAndRefusesForeignFiles) {
    Journal j;
    const LocalJob running = j.job(task_id(1), "running");
    const LocalJob completed = j.job(task_id(2), "completed");
    j.put(running);
    j.put(completed);
    write_file(j.root / "notes.txt", "ignored");
    {
        auto store = LocalJobStore::open(j.root);
        ASSERT_TRUE(store) << store.error();
        const LocalJob after = (*store)->get(task_id(1)).value();
        EXPECT_EQ(after.record.status, "failed");
        EXPECT_EQ(after.record.error, std::string(kInterruptedMessage));
        EXPECT_FALSE(after.record.progress_message);
        EXPECT_EQ(after.record.progress, 0.5);
        EXPECT_NE(after.record.updated_at, running.record.updated_at);
        EXPECT_EQ(after.record.updated_at.size(), 24U);
        EXPECT_EQ((*store)->get(task_id(2)).value(), completed);
    }
    write_file(j.root / "readme.json", "{}");
    EXPECT_EQ(LocalJobStore::open(j.root).error(), "Malformed local task ID");
    fs::remove(j.root / "readme.json");

    LocalJob moved = j.job(task_id(3), "completed");
    moved.record.task_id = task_id(4);
    write_file(j.root / (task_id(3) + ".json"), encode_job(moved).value());
    EXPECT_EQ(LocalJobStore::open(j.root).error(), "Corrupt local task journal identity or state: " + task_id(3));
    fs::remove(j.root / (task_id(3) + ".json"));

    write_file(j.root / (task_id(5) + ".json"), "{\"record\":1}");
    EXPECT_TRUE(LocalJobStore::open(j.root).error().starts_with("Corrupt local task journal entry " + task_id(5) + ": "));
    fs::remove(j.root / (task_id(5) + ".json"));

    fs::create_symlink(j.root / (task_id(2) + ".json"), j.root / (task_id(6) + ".json"));
    EXPECT_EQ(LocalJobStore::open(j.root).error(), "Linked local journal paths are not supported");
    fs::remove(j.root / (task_id(6) + ".json"));
    EXPECT_TRUE(LocalJobStore::open(j.root));
}

TEST(LocalJobStore, CancelAndFail) {
    Journal j;
    j.put(j.job(task_id(1), "completed"));
    auto store = LocalJobStore::open(j.root).value();
    j.put(j.job(task_id(2), "running"));  // written after open: still active

    const LocalJob once = store->cancel(task_id(2)).value();
    EXPECT_EQ(once.record.status, "cancelled");
    EXPECT_EQ(once.record.error, "cancelled");
    EXPECT_FALSE(once.record.progress_message);
    ::usleep(2000);
    const LocalJob twice = store->cancel(task_id(2)).value();
    EXPECT_EQ(twice.record.status, "cancelled");
    LocalJob same = twice;
    same.record.updated_at = once.record.updated_at;
    EXPECT_EQ(same, once) << "only updated_at changes";
    EXPECT_EQ(store->get(task_id(2)).value(), twice);

    EXPECT_EQ(store->cancel(task_id(1)).error(), "Local task is already completed");
    EXPECT_EQ(store->fail(task_id(2), "boom").error(), "Local task is already cancelled");
    // A blank message is refused before anything is read.
    EXPECT_EQ(store->fail("no-such-task", " \t").error(), "Local task failure requires an error message");

    j.put(j.job(task_id(3), "pending"));
    const LocalJob failed = store->fail(task_id(3), "  out of memory ").value();
    EXPECT_EQ(failed.record.error, "  out of memory ");
    EXPECT_EQ(failed.record.progress, 0.5);
    EXPECT_TRUE(store->get(task_id(9)).error().starts_with("Cannot read local journal "));
}

TEST(LocalJobStore, CancelsKilledMidwayLeaveWholeEntries) {
    Journal j;
    constexpr int kTasks = 24;
    for (int i = 0; i < kTasks; ++i) {
        // Large entries make the write long enough for the kill to land in it.
        j.put(j.job(task_id(i), "running", local_owner(), nlohmann::json{{"blob", std::string(200'000, 'p')}}));
    }
    for (int round = 0; round < 3; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = LocalJobStore::open(j.root);
            for (int i = 0; store && i < kTasks; ++i) (void)(*store)->cancel(task_id(i));
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(2000 * (round + 1)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto store = LocalJobStore::open(j.root);
        ASSERT_TRUE(store) << store.error();
        for (int i = 0; i < kTasks; ++i) {
            const auto job = (*store)->get(task_id(i));
            ASSERT_TRUE(job) << job.error();
            EXPECT_TRUE(job->record.status == "failed" || job->record.status == "cancelled");
        }
    }
}

TEST(LocalJobStore, ReadsScopedToProjectAndOwners) {
    Journal j;
    j.put(j.job(task_id(1), "completed", signed_owner()));
    auto store = LocalJobStore::open(j.root).value();
    fs::create_directories(j.scratch.path() / "other");
    fs::create_symlink(j.project, j.scratch.path() / "project-link");

    EXPECT_EQ(store->get_for_project(task_id(1), j.scratch.path() / "other").error(),
              "Local task belongs to a different project");
    EXPECT_TRUE(store->get_for_project(task_id(1), j.scratch.path() / "project-link"));

    const std::vector<LocalJobOwner> only_local{local_owner()};
    EXPECT_EQ(store->get_for_owners(task_id(1), j.project, only_local).error(),
              "Local task belongs to a different project, account, or server");
    const std::vector<LocalJobOwner> both{local_owner(), signed_owner()};
    EXPECT_TRUE(store->get_for_owners(task_id(1), j.project, both));
}

TEST(LocalJobAccess, OwnerListsAndAccessibleOwners) {
    const LocalJobOwner other_project{"project-2", "account-1", "https://tavik.example"};
    struct Case {
        std::vector<LocalJobOwner> owners;
        std::string expected;
    };
    const std::vector<Case> lists = {
        {{}, "Local task access requires one or two native authorities"},
        {{local_owner(), signed_owner(), signed_owner()}, "Local task access requires one or two native authorities"},
        {{local_owner(), other_project}, "Local task access authorities must share one project"},
        {{signed_owner(), local_owner()}, "Personal access may combine only local and one signed-in authority"},
        {{local_owner(), local_owner()}, "Personal access may combine only local and one signed-in authority"},
        {{signed_owner()}, ""},
        {{local_owner(), signed_owner()}, ""},
    };
    for (const auto& c : lists) {
        auto ok = validate_access_owners(c.owners);
        EXPECT_EQ(ok ? "" : ok.error(), c.expected);
    }

    using job_access::accessible_owners;
    EXPECT_EQ(accessible_owners(local_owner(), std::nullopt, std::nullopt).value(),
              std::vector<LocalJobOwner>{local_owner()});
    EXPECT_EQ(accessible_owners(local_owner(), std::nullopt, signed_owner()).value(),
              (std::vector<LocalJobOwner>{local_owner(), signed_owner()}));
    EXPECT_EQ(accessible_owners(signed_owner(), std::string("team-1"), signed_owner()).value(),
              std::vector<LocalJobOwner>{signed_owner()});
    EXPECT_EQ(accessible_owners(local_owner(), std::string("team-1"), signed_owner()).error(),
              "Team local tasks require server-owned project authority");
    EXPECT_EQ(accessible_owners(signed_owner(), std::string(" "), signed_owner()).error(),
              "Team local tasks require server-owned project authority");
    EXPECT_EQ(accessible_owners(signed_owner(), std::nullopt, std::nullopt).error(),
              "Local task account or server is not the current session");
    const LocalJobOwner other_account{"project-1", "account-2", "https://tavik.example"};
    EXPECT_EQ(accessible_owners(signed_owner(), std::nullopt, other_account).error(),
              "Local task account or server is not the current session");
    EXPECT_EQ(accessible_owners(local_owner(), std::nullopt, other_project).error(),
              "Local task session authority is invalid");
}

TEST(LocalJobCorrelation, FindsSlotsWithExactlyOneTask) {
    Journal j;
    j.put(j.job(task_id(1), "completed", local_owner(), Journal::slot("n1", "r1")));
    j.put(j.job(task_id(2), "completed", signed_owner(), Journal::slot("n2", "r2")));
    // Two tasks of one owner claim n3/r3, one of them cancelled.
    j.put(j.job(task_id(3), "completed", local_owner(), Journal::slot("n3", "r3")));
    j.put(j.job(task_id(4), "cancelled", local_owner(), Journal::slot("n3", "r3")));
    // One task under each owner for n4/r4.
    j.put(j.job(task_id(5), "completed", local_owner(), Journal::slot("n4", "r4")));
    j.put(j.job(task_id(6), "completed", signed_owner(), Journal::slot("n4", "r4")));
    j.put(j.job(task_id(7), "completed", local_owner(), nlohmann::json{{"graph_node_id", "n5"}, {"graph_result_id", 5}}));
    j.put(j.job(task_id(8), "completed", local_owner(), nlohmann::json{{"graph_node_id", "n6"}}));
    auto store = LocalJobStore::open(j.root).value();
    const std::vector<LocalJobOwner> both{local_owner(), signed_owner()};
    const auto find = [&](std::vector<LocalTaskLookup> lookups, const fs::path& project) {
        return store->find_correlated_for_owners(project, both, lookups);
    };

    const auto found = find({{"n1", "r1"}, {"n2", "r2"}, {"n1", "r1"}, {"n5", "r5"}, {"n6", "r6"}, {"nx", "rx"}},
                            j.project).value();
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0].task_id, task_id(1));
    EXPECT_EQ(found[1].task_id, task_id(2));
    EXPECT_EQ(found[1].graph_node_id, "n2");
    EXPECT_EQ(find({{"n3", "r3"}}, j.project).error(), "Multiple local tasks claim the same output slot");
    EXPECT_EQ(find({{"n4", "r4"}}, j.project).error(), "Multiple local tasks claim the same output slot across Sync modes");
    fs::create_directories(j.scratch.path() / "other");
    EXPECT_TRUE(find({{"n1", "r1"}}, j.scratch.path() / "other").value().empty());

    // Checked before the project folder is resolved.
    const fs::path missing = j.scratch.path() / "missing";
    EXPECT_EQ(find(std::vector<LocalTaskLookup>(129, {"n1", "r1"}), missing).error(),
              "Local task lookup requires 1 through 128 slots");
    EXPECT_EQ(find({}, missing).error(), "Local task lookup requires 1 through 128 slots");
    EXPECT_EQ(find({{std::string(257, 'n'), "r1"}}, missing).error(),
              "Local task lookup IDs must be nonblank, at most 256 bytes, without NUL");
    EXPECT_EQ(find({{std::string("n\0", 2), "r1"}}, missing).error(),
              "Local task lookup IDs must be nonblank, at most 256 bytes, without NUL");
    EXPECT_EQ(find({{"n1", " "}}, missing).error(),
              "Local task lookup IDs must be nonblank, at most 256 bytes, without NUL");

    // The entry edited on disk after open no longer names its old slot.
    j.put(j.job(task_id(1), "completed", local_owner(), Journal::slot("n1", "moved")));
    EXPECT_EQ(find({{"n1", "r1"}}, j.project).error(), "Local task correlation or ownership changed on disk");
}

TEST(LocalJobCorrelation, LookupsFromThePage) {
    const auto lookups = recovery::lookups_from_value(
        nlohmann::json::parse(R"([{"graphNodeId":"a","graphResultId":"b"},["c","d"]])")).value();
    ASSERT_EQ(lookups.size(), 2U);
    EXPECT_EQ(lookups[1].graph_node_id, "c");
    EXPECT_EQ(lookups[1].graph_result_id, "d");
    EXPECT_FALSE(recovery::lookups_from_value(nlohmann::json::parse(R"([{"graphNodeId":"a"}])")));
    EXPECT_FALSE(recovery::lookups_from_value(
        nlohmann::json::parse(R"([{"graphNodeId":"a","graphResultId":"b","extra":1}])")));
    EXPECT_FALSE(recovery::lookups_from_value(nlohmann::json::parse(R"([["a","b","c"]])")));
    const auto out = recovery::matches_to_value({{"t", "a", "b"}});
    EXPECT_EQ(out, nlohmann::json::parse(R"([{"taskId":"t","graphNodeId":"a","graphResultId":"b"}])"));
}

}  // namespace
}  // namespace tavik::local_models::jobs
