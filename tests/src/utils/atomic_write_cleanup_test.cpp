#include <fstream>
#include <set>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/utils/directory_names.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::utils {
namespace {

namespace fs = std::filesystem;

fs::path fresh_cleanup_dir() {
    fs::path dir = fs::path(::testing::TempDir()) / ("atomic-cleanup-" + Uuid::v4().to_string());
    fs::create_directories(dir);
    return dir;
}

void touch(const fs::path& path) { std::ofstream(path) << "leftover"; }

// The id of a process that has ended (and been reaped).
std::uint32_t dead_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return static_cast<std::uint32_t>(child);
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(StagingNameParts, RecognisesTheFourShapesAndNothingElse) {
    using K = StagingKind;
    struct Case {
        std::string name;
        std::optional<StagingName> expected;
    };
    const Case cases[] = {
        {"settings.json.tmp.812", StagingName{"settings.json", K::Tmp, 812}},
        {"settings.json.tmp.+12", StagingName{"settings.json", K::Tmp, 12}},
        {"settings.json.tmp.007", StagingName{"settings.json", K::Tmp, 7}},
        {"settings.json.tmp.4294967295", StagingName{"settings.json", K::Tmp, 4294967295u}},
        {"a.tmp.1.tmp.2", StagingName{"a.tmp.1", K::Tmp, 2}},
        {"settings.json.tmp", StagingName{"settings.json", K::PlainTmp, {}}},
        {"notes.tmp", StagingName{"notes", K::PlainTmp, {}}},
        {".tmp", StagingName{"", K::PlainTmp, {}}},
        {"a.png.publish-" + kUuid + ".tmp", StagingName{"a.png.publish-" + kUuid, K::PlainTmp, {}}},
        {"a.png.tmp.12." + kUuid, StagingName{"a.png", K::PublishTmp, 12}},
        {"a.png.tmp.+12.{0F8FAD5B-D9CB-469F-A165-70867728950E}", StagingName{"a.png", K::PublishTmp, 12}},
        {"a.png.tmp.12.0f8fad5bd9cb469fa16570867728950e", StagingName{"a.png", K::PublishTmp, 12}},
        {"a.png.publish-" + kUuid, StagingName{"a.png", K::Publish, {}}},
        {"x.tmp.5.publish-" + kUuid, StagingName{"x.tmp.5", K::Publish, {}}},
        {"\xff.json.tmp.7", StagingName{"\xEF\xBF\xBD.json", K::Tmp, 7}},
        // Not staging names.
        {"settings.json", std::nullopt},
        {"tmp", std::nullopt},
        {"settings.json.tmp.4294967296", std::nullopt},
        {"settings.json.tmp.", std::nullopt},
        {"settings.json.tmp.-5", std::nullopt},
        {"settings.json.tmp.12a", std::nullopt},
        {"settings.json.tmp.+", std::nullopt},
        {"settings.json.tmp.12.zz", std::nullopt},
        {"a.png.tmp.." + kUuid, std::nullopt},
        {"a.png.tmp.+." + kUuid, std::nullopt},
        {"a.png.tmp.12." + kUuid + "0", std::nullopt},
        {"a.png.publish-nope", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(staging_name_parts(c.name), c.expected) << c.name;
    }
}

TEST(TmpCandidateIsAbandoned, AsksWhetherTheNamedProcessStillExists) {
    using K = StagingKind;
    const std::uint32_t gone = dead_pid();
    struct Case {
        const char* name;
        StagingKind kind;
        std::optional<std::uint32_t> pid;
        bool abandoned;
    };
    const Case cases[] = {
        {"no process id in a plain name", K::PlainTmp, std::nullopt, true},
        {"no process id in a publish name", K::Publish, std::nullopt, true},
        {"this process", K::Tmp, own_pid(), false},
        {"this process, publish", K::PublishTmp, own_pid(), false},
        {"our parent, alive", K::Tmp, static_cast<std::uint32_t>(::getppid()), false},
        // Alive either way: ours (probe succeeds) or another user's (refused).
        {"process 1", K::Tmp, 1, false},
        {"id 0 is our own process group", K::Tmp, 0, false},
        {"ended process", K::Tmp, gone, true},
        {"ended process, publish", K::PublishTmp, gone, true},
        {"above the largest process id", K::Tmp, 3000000000u, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tmp_candidate_is_abandoned(c.kind, c.pid), c.abandoned) << c.name;
    }
}

TEST(CleanupStaleTmpFiles, RemovesOnlyAbandonedRegularLeftoversOfTheDestination) {
    const std::string gone = std::to_string(dead_pid());
    const std::string own = std::to_string(own_pid());
    struct Entry {
        std::string name;
        enum { File, Folder, Link } type;
        bool stays;
    };
    const std::vector<Entry> entries = {
        {"settings.json.tmp." + gone, Entry::File, false},
        {"settings.json.tmp." + gone + "." + kUuid, Entry::File, false},
        {"settings.json.tmp.3000000000", Entry::File, false},
        {"settings.json.tmp", Entry::File, false},
        {"settings.json.publish-" + kUuid, Entry::File, false},
        {"settings.json.tmp." + own, Entry::File, true},
        {"settings.json.tmp." + own + "." + kUuid, Entry::File, true},
        {"settings.json.tmp.0", Entry::File, true},
        {"settings.json.tmp.4294967296", Entry::File, true},
        {"settings.json.tmp.", Entry::File, true},
        {"settings.json.tmp.-5", Entry::File, true},
        {"settings.json.tmp.12.zz", Entry::File, true},
        {"notes.tmp", Entry::File, true},
        {"other.json.tmp." + gone, Entry::File, true},
        {"settings.json.tmp.3000000001", Entry::Folder, true},
        {"settings.json.tmp.3000000002", Entry::Link, true},
    };
    const std::pair<const char*, std::function<void(const fs::path&)>> operations[] = {
        {"cleanup_stale_tmp_files", [](const fs::path& d) { cleanup_stale_tmp_files(d); }},
        {"cleanup_stale_tmp_files_for",
         [](const fs::path& d) {
             const fs::path many[] = {d.parent_path() / "unrelated.json", d, "bare.json"};
             cleanup_stale_tmp_files_for(many);
         }},
    };
    for (const auto& [name, cleanup] : operations) {
        SCOPED_TRACE(name);
        fs::path dir = fresh_cleanup_dir();
        std::set<std::string> expected;
        for (const Entry& e : entries) {
            fs::path path = dir / e.name;
            if (e.type == Entry::File) touch(path);
            if (e.type == Entry::Folder) fs::create_directory(path);
            if (e.type == Entry::Link) fs::create_symlink(dir / "notes.tmp", path);
            if (e.stays) expected.insert(e.name);
        }
        cleanup(dir / "settings.json");
        EXPECT_EQ(names_in(dir), expected);
    }
}

TEST(CleanupStaleTmpFiles, RunsInsideEveryAtomicWrite) {
    fs::path dir = fresh_cleanup_dir();
    fs::path destination = dir / "settings.json";
    touch(dir / ("settings.json.tmp." + std::to_string(dead_pid())));
    touch(dir / "settings.json.tmp");
    touch(dir / "other.json.tmp");
    ASSERT_TRUE(runtime::block_on(write_bytes_atomic(destination, "{}")).has_value());
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"other.json.tmp", "settings.json"}));

    touch(dir / ("settings.json.tmp." + std::to_string(dead_pid())));
    auto replaced = replace_file(destination, [](const fs::path& tmp) -> IoResult {
        std::ofstream(tmp) << "[]";
        return {};
    });
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"other.json.tmp", "settings.json"}));
}

TEST(CleanupStaleTmpFiles, LeavesALeftoverThatALiveWriterHoldsLocked) {
    fs::path dir = fresh_cleanup_dir();
    fs::path destination = dir / "settings.json";
    fs::path in_use = dir / "settings.json.tmp";  // no process id: abandoned by name alone
    touch(in_use);
    int writer = ::open(in_use.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    cleanup_stale_tmp_files(destination);
    const fs::path many[] = {destination};
    cleanup_stale_tmp_files_for(many);
    EXPECT_TRUE(fs::exists(in_use));

    ::close(writer);
    cleanup_stale_tmp_files(destination);
    EXPECT_FALSE(fs::exists(in_use));
}

TEST(StaleTmpCandidates, AnswersAbandonedLeftoversNewestFirstWithoutRemovingThem) {
    fs::path dir = fresh_cleanup_dir();
    fs::path destination = dir / "recent.json";
    const std::pair<std::string, std::time_t> leftovers[] = {
        {"recent.json.tmp.3000000001", 1000},
        {"recent.json.tmp", 2000},
        {"recent.json.publish-" + kUuid, 1000},  // same time: the greater path first
        {"recent.json.tmp." + std::to_string(own_pid()), 3000},  // alive: not a candidate
    };
    for (const auto& [name, seconds] : leftovers) {
        touch(dir / name);
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    EXPECT_EQ(stale_tmp_candidates(destination),
              (std::vector<fs::path>{dir / "recent.json.tmp", dir / "recent.json.tmp.3000000001",
                                     dir / ("recent.json.publish-" + kUuid)}));
    EXPECT_EQ(names_in(dir).size(), 4u);
    // A bare file name has no folder to list.
    EXPECT_TRUE(stale_tmp_candidates("recent.json").empty());
}

TEST(CleanupStalePublishStaging, SweepsPublishNamesOfAWholeFolder) {
    const std::string gone = std::to_string(dead_pid());
    fs::path dir = fresh_cleanup_dir();
    const std::string stays[] = {"a.png.tmp." + gone, "a.png.tmp", "b.png.tmp." + std::to_string(own_pid()) + "." + kUuid};
    const std::string goes[] = {"a.png.tmp." + gone + "." + kUuid, "c.png.publish-" + kUuid};
    for (const auto& name : stays) touch(dir / name);
    for (const auto& name : goes) touch(dir / name);

    // Through a link to the folder nothing happens.
    fs::path link = fresh_cleanup_dir() / "media";
    fs::create_directory_symlink(dir, link);
    cleanup_stale_publish_staging(link);
    EXPECT_EQ(names_in(dir).size(), 5u);

    cleanup_stale_publish_staging(dir);
    EXPECT_EQ(names_in(dir), std::set<std::string>(std::begin(stays), std::end(stays)));
}

// Makes one file impossible to remove: a read-only folder for a normal user,
// the immutable attribute for root (who ignores folder permissions).
class Undeletable {
public:
    explicit Undeletable(const fs::path& file) : file_(file) {
        if (::geteuid() != 0) {
            applied_ = ::chmod(file.parent_path().c_str(), 0500) == 0;
        } else {
            applied_ = set_immutable(true);
        }
    }
    ~Undeletable() {
        if (!applied_) return;
        if (::geteuid() != 0) {
            ::chmod(file_.parent_path().c_str(), 0700);
        } else {
            set_immutable(false);
        }
    }
    bool applied() const { return applied_; }

private:
    bool set_immutable(bool on) {
        int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

    fs::path file_;
    bool applied_ = false;
};

TEST(StaleTmpCleanup, LogsARemovalThatFailsAndGoesOn) {
    const std::pair<const char*, std::function<void(const fs::path&)>> operations[] = {
        {"failed to remove stale atomic tmp", [](const fs::path& d) { cleanup_stale_tmp_files(d); }},
        {"failed to remove workspace tmp",
         [](const fs::path& d) {
             const fs::path one[] = {d};
             cleanup_stale_tmp_files_for(one);
         }},
        {"failed to remove stale publish staging",
         [](const fs::path& d) { cleanup_stale_publish_staging(d.parent_path()); }},
    };
    for (const auto& [message, cleanup] : operations) {
        SCOPED_TRACE(message);
        fs::path dir = fresh_cleanup_dir();
        fs::path stuck = dir / ("a.png.tmp.3000000000." + kUuid);
        fs::path removable = dir / ("a.png.tmp.3000000001." + kUuid);
        touch(stuck);
        touch(removable);
        Undeletable guard(stuck);
        if (!guard.applied()) GTEST_SKIP() << "this system lets us make no file undeletable";

        // Without root the folder is made read-only, which refuses both
        // names: the second refusal logged shows the sweep went on.
        const std::size_t refused = ::geteuid() == 0 ? 1 : 2;
        log::Capture capture;
        cleanup(dir / "a.png");
        auto records = capture.with_message(message);
        ASSERT_EQ(records.size(), refused);
        bool stuck_logged = false;
        for (const auto& record : records) {
            EXPECT_EQ(record.level, log::Level::warn);
            EXPECT_EQ(record.target, "tavik_app_lib::utils::atomic_write");
            EXPECT_FALSE(record.field("error").empty());
            stuck_logged = stuck_logged || record.field("path") == stuck.string();
        }
        EXPECT_TRUE(stuck_logged);
        EXPECT_TRUE(fs::exists(stuck));
        if (::geteuid() == 0) {
            EXPECT_FALSE(fs::exists(removable));  // the sweep went on
        }
    }
}

}  // namespace
}  // namespace tavik::utils
