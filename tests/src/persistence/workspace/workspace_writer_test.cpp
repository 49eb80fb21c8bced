// The atomic workspace writer: what it writes and skips (a file deleted or
// replaced outside is written again), the stamp against b3sum, pruning only
// what a stamp proves ours, the asset-loss guard on the way, a failing
// rename, the order of syncs and renames as strace sees them, and a writer
// killed at every sync and rename that leaves, once its journal is
// completed, the whole folder old or new and opening as that version; and
// the journal itself: rolled forward from the temporaries it names, moving
// nothing when it names anything but a file of the sidecar and its own
// temporary, and left alone while a writer holds the folder.

#include "persistence/workspace/workspace_writer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "bridge/caption_store.hpp"
#include "bridge/workspace_merge.hpp"
#include "persistence/media/asset_loss_guard.hpp"
#include "persistence/dirs.hpp"
#include "persistence/project_id.hpp"
#include "persistence/workspace/workspace_materialization.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_write_journal.hpp"
#include "state/app/app_state.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/atomic_write.hpp"
#include "src/commands/project/workspace_fixture.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
namespace wm = workspace_materialization;
using namespace testing;

constexpr const char* kChildRootVariable = "TAVIK_TEST_WRITER_CHILD_ROOT";
constexpr std::string_view kProjectId = "11111111-1111-4111-8111-111111111111";

std::string meta_of(const types::ProjectState& project) {
    auto meta = render_meta_json(project, std::nullopt, "Film", kProjectId);
    return meta ? *meta : std::string();
}

// Writes `project` with its meta.json, unless `with_meta` is false.
Result<std::size_t> write_project(const types::ProjectState& project, const fs::path& root,
                                  state::app::AppState& state, bool with_meta = true) {
    std::optional<std::string> meta;
    if (with_meta) meta = meta_of(project);
    auto rendered = render_workspace(project, root);
    if (!rendered) return std::unexpected(rendered.error());
    auto lock = acquire_workspace_lifecycle_lock(root);
    if (!lock) return std::unexpected(lock.error());
    return runtime::block_on(write_workspace_atomic_locked(std::move(meta), *rendered, state, *lock));
}

// Every rendered path with its text.
std::map<fs::path, std::string> texts_of(const types::ProjectState& project, const fs::path& root) {
    std::map<fs::path, std::string> out;
    auto rendered = render_workspace(project, root);
    if (!rendered) return out;
    for (const FileWrite& file : rendered->files) out[file.path] = file.contents;
    return out;
}

std::set<utils::Uuid> sequence_ids(const types::ProjectState& project) {
    std::set<utils::Uuid> out;
    for (const auto& s : project.sequences) out.insert(s.id);
    return out;
}

class WorkspaceWriter : public ::testing::Test {
protected:
    test::ScratchDir scratch{"workspace-writer"};
    fs::path root = scratch.path() / "Film";
    std::shared_ptr<state::app::AppState> state = state::app::AppState::create({}, 10);

    void SetUp() override { fs::create_directories(root); }

    Result<std::size_t> write(const types::ProjectState& project, bool with_meta = true) {
        return write_project(project, root, *state, with_meta);
    }
    fs::path sequence_path(unsigned n) const {
        return root / ".tavik/sequences" / ("seq-" + numbered_id(2, n).to_string() + ".tavik");
    }
};

TEST_F(WorkspaceWriter, WritesEverythingFirstThenOnlyWhatChangedAndStampsWhatItWrote) {
    const auto v1 = first_version(root);
    auto first = write(v1);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, 5u);
    for (const auto& [path, text] : texts_of(v1, root)) EXPECT_EQ(read_file(path), text) << path;
    EXPECT_EQ(read_file(root / ".tavik/meta.json"), meta_of(v1));

    // The stamp's digests are the BLAKE3 of the bytes on disk.
    const auto stamp = wm::read_stamp_blocking(root / ".tavik");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->project_id->to_string(), "11111111-1111-4111-8111-111111111111");
    EXPECT_FALSE(stamp->timeline_document_id);
    ASSERT_EQ(stamp->files.size(), 5u);
    for (const auto& [key, digest] : stamp->files) {
        const auto b3 = test::shell_output("b3sum --no-names " + test::shell_quote((root / ".tavik" / key).string()));
        ASSERT_TRUE(b3) << "b3sum is needed as the oracle";
        EXPECT_EQ(*b3, digest + "\n") << key;
    }

    // Nothing changed: nothing is written, but meta.json (when given) and
    // the stamp are.
    fs::remove(wm::stamp_path(root / ".tavik"));
    fs::remove(root / ".tavik/meta.json");
    auto again = write(v1);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    EXPECT_TRUE(fs::exists(root / ".tavik/meta.json"));
    EXPECT_EQ(wm::read_stamp_blocking(root / ".tavik"), stamp);
    const auto meta_time = fs::last_write_time(root / ".tavik/meta.json");
    auto without_meta = write(v1, false);
    ASSERT_TRUE(without_meta);
    EXPECT_EQ(*without_meta, 0u);
    EXPECT_EQ(fs::last_write_time(root / ".tavik/meta.json"), meta_time);
    EXPECT_FALSE(fs::exists(utils::tmp_path_for(root / ".tavik/meta.json")));

    // One sequence edited, one removed, one added, a source imported: the
    // index, two sequence files and the entry; the removed sequence's file
    // was ours and unchanged, so it goes.
    const auto v2 = second_version(root);
    auto edited = write(v2);
    ASSERT_TRUE(edited) << edited.error().to_string();
    EXPECT_EQ(*edited, 4u);
    for (const auto& [path, text] : texts_of(v2, root)) EXPECT_EQ(read_file(path), text) << path;
    EXPECT_FALSE(fs::exists(sequence_path(2)));
    auto opened = bridge::workspace_to_project_from_tavik_dir(root / ".tavik", root);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(sequence_ids(*opened), sequence_ids(v2));
}

TEST_F(WorkspaceWriter, AFileDeletedOrReplacedOutsideIsWrittenAgainThoughItsTextIsUnchanged) {
    const auto v1 = first_version(root);
    ASSERT_TRUE(write(v1));
    const std::string text = read_file(sequence_path(1));

    fs::remove(sequence_path(1));
    auto after_delete = write(v1);
    ASSERT_TRUE(after_delete);
    EXPECT_EQ(*after_delete, 1u);
    EXPECT_EQ(read_file(sequence_path(1)), text);
    ASSERT_TRUE(bridge::workspace_to_project_from_tavik_dir(root / ".tavik", root));

    testing::write_file(sequence_path(0), "edited outside\n");
    auto after_edit = write(v1);
    ASSERT_TRUE(after_edit);
    EXPECT_EQ(*after_edit, 1u);
    EXPECT_EQ(read_file(sequence_path(0)), texts_of(v1, root).at(sequence_path(0)));

    auto untouched = write(v1);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(*untouched, 0u);
}

TEST_F(WorkspaceWriter, PrunesOnlyGeneratedFilesAStampOfThisCatalogueRecordsUnchanged) {
    auto rendered = render_workspace(first_version(root), root);
    ASSERT_TRUE(rendered);
    const fs::path sidecar = root / ".tavik";
    const fs::path stale = sidecar / "sequences/seq-stale.tavik";
    const std::vector<std::pair<fs::path, GeneratedFilePredicate>> others{
        {sidecar / "sequences/notes.txt", &is_sequence_file},
        {sidecar / "sequences/x.TAVIK", &is_sequence_file},
        {sidecar / "captions/other.json", &bridge::is_caption_file},
    };
    const fs::path caption = sidecar / "captions/cap-00000000-0000-4000-8000-000000000001.json";

    enum class Listed { Exactly, OtherBytes, Not };
    struct Case {
        const char* what;
        wm::FolderWriter writer;
        bool has_stamp;
        Listed listed;
        bool removed;
    };
    const std::vector<Case> cases{
        {"this catalogue", wm::FolderWriter::ThisCatalog, true, Listed::Exactly, true},
        {"stamp of this project without a Timeline", wm::FolderWriter::StampWithoutTimeline, true, Listed::Exactly, true},
        {"another catalogue", wm::FolderWriter::AnotherCatalog, true, Listed::Exactly, false},
        {"unknown writer", wm::FolderWriter::Unknown, true, Listed::Exactly, false},
        {"no stamp", wm::FolderWriter::ThisCatalog, false, Listed::Exactly, false},
        {"edited since", wm::FolderWriter::ThisCatalog, true, Listed::OtherBytes, false},
        {"not recorded", wm::FolderWriter::ThisCatalog, true, Listed::Not, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(sidecar);
        for (const FileWrite& file : rendered->files) testing::write_file(file.path, file.contents);
        testing::write_file(stale, "stale sequence\n");
        testing::write_file(caption, "{}");
        for (const auto& [path, predicate] : others) testing::write_file(path, "x");
        fs::create_directories(sidecar / "sequences/sub.tavik");

        wm::WriteTarget target;
        target.writer = c.writer;
        if (c.has_stamp) {
            wm::MaterializationStamp stamp;
            if (c.listed != Listed::Not) {
                stamp.files["sequences/seq-stale.tavik"] =
                    wm::content_hash(c.listed == Listed::Exactly ? "stale sequence\n" : "older text\n");
            }
            stamp.files["captions/cap-00000000-0000-4000-8000-000000000001.json"] = wm::content_hash("{}");
            for (const auto& [path, predicate] : others) {
                stamp.files[*wm::relative_key(sidecar, path)] = wm::content_hash("x");
            }
            for (const FileWrite& file : rendered->files) {
                stamp.files[*wm::relative_key(sidecar, file.path)] = wm::content_hash(file.contents);
            }
            target.stamp = stamp;
        }
        auto sequences = runtime::block_on(prune_stale_generated(*rendered, target, sidecar / "sequences", &is_sequence_file));
        auto captions = runtime::block_on(prune_stale_generated(*rendered, target, sidecar / "captions", &bridge::is_caption_file));
        ASSERT_TRUE(sequences && captions) << c.what;
        EXPECT_EQ(!fs::exists(stale), c.removed) << c.what;
        const bool ours = c.has_stamp && (c.writer == wm::FolderWriter::ThisCatalog ||
                                          c.writer == wm::FolderWriter::StampWithoutTimeline);
        EXPECT_EQ(!fs::exists(caption), ours) << c.what;
        for (const auto& [path, predicate] : others) EXPECT_TRUE(fs::exists(path)) << c.what << ": " << path;
        for (const FileWrite& file : rendered->files) EXPECT_TRUE(fs::exists(file.path)) << c.what;
        EXPECT_TRUE(fs::is_directory(sidecar / "sequences/sub.tavik")) << c.what;
    }

    fs::remove_all(sidecar);
    wm::WriteTarget target;
    target.writer = wm::FolderWriter::ThisCatalog;
    EXPECT_TRUE(runtime::block_on(prune_stale_generated(*rendered, target, sidecar / "sequences", &is_sequence_file)))
        << "a missing folder is no error";
}

TEST_F(WorkspaceWriter, CarriesForgottenAssetsIntoTheIndexAndDropsAuthorisedOnes) {
    auto v1 = first_version(root);
    v1.media_items.push_back(source_item(root, 5));
    v1.media_items.push_back(source_item(root, 6));
    ASSERT_TRUE(write(v1));

    auto without = first_version(root);  // sources 5 and 6 are gone from memory
    asset_loss_guard::authorize_asset_removal(numbered_id(1, 6));
    auto written = write(without);
    ASSERT_TRUE(written) << written.error().to_string();
    auto index = taviklang::parser::parse(read_file(root / ".tavik/media/index.tavik"));
    ASSERT_TRUE(index) << index.error().to_string();
    std::set<std::string> ids;
    for (const auto& block : index->assets) ids.insert(block.id.value_or(block.name));
    EXPECT_TRUE(ids.contains(numbered_id(1, 5).to_string())) << "nobody removed source 5";
    EXPECT_FALSE(ids.contains(numbered_id(1, 6).to_string())) << "source 6 was removed on purpose";
    EXPECT_FALSE(asset_loss_guard::is_removal_authorized(numbered_id(1, 6)));
    const auto stamp = wm::read_stamp_blocking(root / ".tavik");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->files.at("media/index.tavik"), wm::content_hash(read_file(root / ".tavik/media/index.tavik")));
    ASSERT_TRUE(bridge::workspace_to_project_from_tavik_dir(root / ".tavik", root));
}

TEST_F(WorkspaceWriter, AFailedRenameLeavesEarlierFilesNewLaterOnesOldAndTheRecordAsItWas) {
    const auto v1 = first_version(root);
    // A folder in the place of the first sequence file: its rename fails.
    testing::write_file(sequence_path(0) / "blocker", "x");
    auto failed = write(v1);
    ASSERT_FALSE(failed);
    const std::string text = failed.error().to_string();
    EXPECT_NE(text.find("rename " + utils::tmp_path_for(sequence_path(0)).string() + " -> " + sequence_path(0).string()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(".tmp." + std::to_string(::getpid())), std::string::npos);
    EXPECT_TRUE(fs::exists(root / ".tavik/media/index.tavik")) << "renamed before the failure";
    EXPECT_FALSE(fs::exists(root / ".tavik/project.tavik"));
    EXPECT_FALSE(fs::exists(utils::tmp_path_for(sequence_path(0))));
    EXPECT_TRUE(fs::exists(utils::tmp_path_for(root / ".tavik/project.tavik"))) << "later temporaries stay";

    fs::remove_all(sequence_path(0));
    auto retried = write(v1);
    ASSERT_TRUE(retried) << retried.error().to_string();
    EXPECT_EQ(*retried, 5u) << "the record was left empty, so everything is written";
    EXPECT_FALSE(fs::exists(utils::tmp_path_for(root / ".tavik/project.tavik")));
}

TEST(WorkspaceWriterPaths, SidecarAndLibraryRules) {
    struct Case {
        const char* path;
        bool traverses;
        bool library;
    };
    const std::vector<Case> cases{
        {"/p/.tavik/project.tavik", true, false},
        {".tavik", true, false},
        {"/p/tavik/x", false, false},
        {"/p/.tavikx/y", false, false},
        {"/p/.Tavik/storage/a.mp4", false, false},
        {"/p/.tavik/storage/a.mp4", true, true},
        {"/p/.tavik/storage", true, false},
        {"/p/.tavik/storage/", true, false},
        {"/p/.tavik/cache/a.mp4", true, false},
        {"/p/.tavik/x/.tavik/storage/a", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_traverses_sidecar(c.path), c.traverses) << c.path;
        EXPECT_EQ(is_project_library_media(c.path), c.library) << c.path;
    }
    EXPECT_TRUE(is_sequence_file("/p/.tavik/sequences/seq-1.tavik"));
    EXPECT_FALSE(is_sequence_file("/p/.tavik/sequences/x.TAVIK"));
    EXPECT_FALSE(is_sequence_file("/p/.tavik/sequences/notes.txt"));
    EXPECT_FALSE(is_sequence_file("/p/.tavik/sequences/tavik"));
}

TEST_F(WorkspaceWriter, SingleFileWritesAndSelfWriteStamps) {
    ASSERT_TRUE(runtime::block_on(write_atomic(root / "legacy.tavik", "project")));
    EXPECT_EQ(read_file(root / "legacy.tavik"), "project");
    testing::write_file(root / "plain", "x");
    auto refused = runtime::block_on(write_atomic(root / "plain/inside", "y"));
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().as<error_kind::Io>());
    EXPECT_EQ(refused.error().as<error_kind::Io>()->text.rfind("io ", 0), 0u) << "the atomic writer's own text";
    // Without a watcher a stamp does nothing and cannot fail.
    runtime::block_on(stamp_self_write(*state, root / "legacy.tavik"));
}

// --- the writer in a process of its own ----------------------------------

// Run by the tests below in a child (under strace); skipped otherwise.
TEST(WorkspaceWriterChild, WritesTheSecondVersionIntoTheFolderItIsGiven) {
    const char* variable = std::getenv(kChildRootVariable);
    if (variable == nullptr || *variable == '\0') GTEST_SKIP() << "run as a child of the ordering and crash tests";
    const fs::path root = variable;
    auto state = state::app::AppState::create({}, 10);
    auto written = write_project(second_version(root), root, *state);
    ASSERT_TRUE(written) << written.error().to_string();
}

fs::path self_executable() { return fs::read_symlink("/proc/self/exe"); }

// The leak checker cannot run under a tracer, so the traced child goes
// without it.
std::string child_command(const fs::path& root, const std::string& strace_options,
                          const fs::path& output = "/dev/null") {
    return std::string(kChildRootVariable) + "=" + test::shell_quote(root.string()) +
           " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq " + strace_options +
           " " + test::shell_quote(self_executable().string()) + " --gtest_filter=WorkspaceWriterChild.* >" +
           test::shell_quote(output.string()) + " 2>&1";
}

// The child's syncs and renames inside the sidecar, paths relative to it,
// temporaries named "<name>.tmp" whatever their suffix.
std::vector<std::string> traced_events(const fs::path& log, const fs::path& sidecar) {
    static const std::regex sync(R"re(^\d+\s+f(?:data)?sync\(\d+<([^>]*)>)re");
    static const std::regex rename(R"re(^\d+\s+rename\("([^"]*)", "([^"]*)")re");
    static const std::regex renameat(R"re(^\d+\s+renameat2?\(AT_FDCWD, "([^"]*)", AT_FDCWD, "([^"]*)")re");
    static const std::regex tmp_suffix(R"re(\.tmp\.\d+(\.[0-9a-f-]+)?$)re");
    const std::string prefix = sidecar.string();
    auto relative = [&](const std::string& path) -> std::optional<std::string> {
        if (path == prefix) return std::string(".");
        if (path.rfind(prefix + "/", 0) != 0) return std::nullopt;
        return std::regex_replace(path.substr(prefix.size() + 1), tmp_suffix, ".tmp");
    };
    std::vector<std::string> out;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("resumed>") != std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, sync)) {
            if (auto path = relative(m[1])) out.push_back("fsync " + *path);
        } else if (std::regex_search(line, m, rename) || std::regex_search(line, m, renameat)) {
            if (auto path = relative(m[2])) out.push_back("rename " + *path);
        }
    }
    return out;
}

TEST_F(WorkspaceWriter, SyncsEveryFileThenRenamesWithTheEntryLastThenTheFoldersThenTheStamp) {
    ASSERT_TRUE(write(first_version(root)));
    const fs::path log = scratch.path() / "strace.log";
    const int status = std::system(
        child_command(root, "-y -o " + test::shell_quote(log.string()) + " -e trace=fsync,fdatasync,rename,renameat,renameat2")
            .c_str());
    ASSERT_EQ(status, 0) << "strace is needed to see the order";

    // A fresh window writes every file of the second version.
    auto rendered = render_workspace(second_version(root), root);
    ASSERT_TRUE(rendered);
    std::vector<std::string> expected;
    std::vector<std::string> keys;
    for (const FileWrite& file : rendered->files) keys.push_back(*wm::relative_key(root / ".tavik", file.path));
    for (const std::string& key : keys) expected.push_back("fsync " + key + ".tmp");
    expected.push_back("fsync meta.json.tmp");
    // The folders of the temporaries, then the journal, before any rename.
    std::vector<std::string> tmp_folders;
    for (const std::string& key : keys) {
        const auto slash = key.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : key.substr(0, slash);
        if (std::find(tmp_folders.begin(), tmp_folders.end(), folder) == tmp_folders.end()) tmp_folders.push_back(folder);
    }
    for (const std::string& folder : tmp_folders) expected.push_back("fsync " + folder);
    expected.push_back("fsync write-journal.json.tmp");
    expected.push_back("rename write-journal.json");
    expected.push_back("fsync .");
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) expected.push_back("rename " + keys[i]);
    expected.push_back("fsync media");
    expected.push_back("fsync sequences");
    expected.push_back("rename project.tavik");
    expected.push_back("rename meta.json");
    expected.push_back("fsync .");
    // The journal's removal made durable.
    expected.push_back("fsync .");

    const std::vector<std::string> events = traced_events(log, root / ".tavik");
    const auto stamp_start = std::find_if(events.begin(), events.end(), [](const std::string& e) {
        return e.find("materialization.json") != std::string::npos;
    });
    EXPECT_EQ(std::vector<std::string>(events.begin(), stamp_start), expected);
    ASSERT_NE(stamp_start, events.end()) << "the stamp is written";
    for (auto it = stamp_start; it != events.end(); ++it) {
        EXPECT_TRUE(it->find("materialization.json") != std::string::npos || *it == "fsync .") << *it;
    }
    EXPECT_NE(std::find(stamp_start, events.end(), "rename materialization.json"), events.end());
}

// One crash: the folder holds the first version, a child writing the second
// is killed where `inject` says; then, once the open road's first step has
// completed what the child left, the folder as a whole (meta.json with the
// rest) is the old version or the new one, it opens as that version, and
// the next window's write completes it. Answers whether the child was
// killed at all.
bool crash_once(const fs::path& folder, const std::string& inject, const std::string& label) {
    fs::create_directories(folder);
    auto old_texts = texts_of(first_version(folder), folder);
    auto new_texts = texts_of(second_version(folder), folder);
    old_texts[folder / ".tavik" / "meta.json"] = meta_of(first_version(folder));
    new_texts[folder / ".tavik" / "meta.json"] = meta_of(second_version(folder));
    {
        auto parent_state = state::app::AppState::create({}, 10);
        EXPECT_TRUE(write_project(first_version(folder), folder, *parent_state)) << label;
    }
    const fs::path output = folder.string() + ".child.txt";
    const int status = std::system(child_command(folder, "-o /dev/null " + inject, output).c_str());
    // strace passes the child's death by SIGKILL on as its own; any other
    // failure is the writer's and would otherwise pass for a crash point.
    const bool killed = WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL
                                            : WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL;
    EXPECT_TRUE(status == 0 || killed) << label << ": the child failed with status " << status << ":\n"
                                       << read_file(output);
    fs::remove(output);
    auto completed = complete_interrupted_workspace_write_blocking(folder);
    EXPECT_TRUE(completed) << label << ": " << (completed ? std::string() : completed.error().to_string());
    EXPECT_FALSE(fs::exists(write_journal_path(folder / ".tavik"))) << label;

    const auto all_match = [](const std::map<fs::path, std::string>& texts) {
        return std::all_of(texts.begin(), texts.end(), [](const auto& file) {
            return fs::exists(file.first) && read_file(file.first) == file.second;
        });
    };
    // The old version's stale files may stay until a write prunes them; the
    // new version's own files must not be there beside the old ones.
    const bool is_new = all_match(new_texts);
    const bool is_old = all_match(old_texts) && std::none_of(new_texts.begin(), new_texts.end(), [&](const auto& file) {
        return !old_texts.contains(file.first) && fs::exists(file.first);
    });
    EXPECT_TRUE(is_old || is_new) << label << ": the folder mixes the two versions";

    std::set<fs::path> paths;
    for (const auto& [path, text] : old_texts) paths.insert(path);
    for (const auto& [path, text] : new_texts) paths.insert(path);
    for (const fs::path& path : paths) {
        const auto on_disk = fs::exists(path) ? std::optional(read_file(path)) : std::nullopt;
        const auto old_text = old_texts.contains(path) ? std::optional(old_texts.at(path)) : std::nullopt;
        const auto new_text = new_texts.contains(path) ? std::optional(new_texts.at(path)) : std::nullopt;
        EXPECT_TRUE(on_disk == old_text || on_disk == new_text) << label << ": " << path;
    }
    auto opened = bridge::workspace_to_project_from_tavik_dir(folder / ".tavik", folder);
    EXPECT_TRUE(opened) << label << ": " << (opened ? std::string() : opened.error().display());
    if (opened) {
        const auto ids = sequence_ids(*opened);
        EXPECT_EQ(ids, is_new ? sequence_ids(second_version(folder)) : sequence_ids(first_version(folder))) << label;
    }

    auto next_state = state::app::AppState::create({}, 10);
    EXPECT_TRUE(write_project(second_version(folder), folder, *next_state)) << label;
    for (const auto& [path, text] : new_texts) EXPECT_EQ(read_file(path), text) << label;
    for (const auto& [path, text] : old_texts) {
        if (!new_texts.contains(path)) {
            EXPECT_FALSE(fs::exists(path)) << label << ": " << path;
        }
    }
    fs::remove_all(folder);
    return status != 0;
}

TEST_F(WorkspaceWriter, AWriterKilledAtAnySyncRenameOrRemovalLeavesEachFileOldOrNewAndTheFolderOpens) {
    // Syncs and renames are the writer's steps; the first removal is the
    // pruning after the renames, before the stamp.
    for (const std::string call : {"fsync", "rename", "unlink"}) {
        // Each kill point in turn, until the child gets through: then every
        // call of that kind the writer makes has been a crash point.
        int kills = 0;
        bool completed = false;
        for (int k = 1; k <= 40 && !completed; ++k) {
            const std::string label = call + " #" + std::to_string(k);
            const fs::path folder = scratch.path() / (call + "-" + std::to_string(k));
            const std::string inject =
                "-e trace=" + call + " -e inject=" + call + ":signal=KILL:when=" + std::to_string(k);
            completed = !crash_once(folder, inject, label);
            if (!completed) ++kills;
        }
        EXPECT_TRUE(completed) << call << ": the child never got through";
        EXPECT_GT(kills, 0) << call << ": no crash was injected";
    }
}

// ---- the write journal ------------------------------------------------------

class WriteJournal : public ::testing::Test {
protected:
    void SetUp() override {
        root = scratch.path() / "film";
        sidecar = root / ".tavik";
        fs::create_directories(sidecar / "sequences");
        testing::write_file(sidecar / "sequences" / "seq-a.tavik", "old a");
        testing::write_file(sidecar / "project.tavik", "old entry");
        testing::write_file(sidecar / "meta.json", "old meta");
    }

    void journal(const std::string& text) { testing::write_file(write_journal_path(sidecar), text); }

    test::ScratchDir scratch{"write-journal"};
    fs::path root;
    fs::path sidecar;
};

TEST_F(WriteJournal, RollsAnInterruptedWriteForwardFromTheTemporariesLeft) {
    // The sequence was renamed before the kill; the entry and meta.json not.
    testing::write_file(sidecar / "sequences" / "seq-a.tavik", "new a");
    testing::write_file(sidecar / "project.tavik.tmp.77", "new entry");
    testing::write_file(sidecar / "meta.json.tmp.77", "new meta");
    std::vector<JournalRename> renames{
        {sidecar / "sequences" / "seq-a.tavik.tmp.77", sidecar / "sequences" / "seq-a.tavik"},
        {sidecar / "project.tavik.tmp.77", sidecar / "project.tavik"},
        {sidecar / "meta.json.tmp.77", sidecar / "meta.json"},
    };
    ASSERT_TRUE(begin_write_journal(sidecar, renames));

    auto completed = complete_interrupted_workspace_write_blocking(root);
    ASSERT_TRUE(completed) << completed.error().to_string();
    EXPECT_TRUE(*completed);
    EXPECT_EQ(testing::read_file(sidecar / "sequences" / "seq-a.tavik"), "new a");
    EXPECT_EQ(testing::read_file(sidecar / "project.tavik"), "new entry");
    EXPECT_EQ(testing::read_file(sidecar / "meta.json"), "new meta");
    EXPECT_FALSE(fs::exists(sidecar / "project.tavik.tmp.77"));
    EXPECT_FALSE(fs::exists(write_journal_path(sidecar)));

    // Nothing left to do: the next reader finds no journal.
    auto again = complete_interrupted_workspace_write_blocking(root);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST_F(WriteJournal, AJournalNamingAnythingButTheSidecarsOwnTemporariesMovesNothing) {
    const fs::path outside = scratch.path() / "outside";
    fs::create_directories(outside);
    testing::write_file(outside / "victim", "precious");
    testing::write_file(outside / "victim.tmp.5", "planted");
    fs::create_symlink(outside, sidecar / "linked");
    testing::write_file(sidecar / "meta.json.tmp.5", "planted meta");
    testing::write_file(sidecar / "project.tavik.evil", "planted entry");

    struct Case {
        const char* label;
        std::string journal;
    };
    const std::string escape = "../../outside/victim";
    const Case cases[] = {
        {"parent folder", R"({"schema":1,"renames":[{"from":")" + escape + R"(.tmp.5","to":")" + escape + R"("}]})"},
        {"absolute path", R"({"schema":1,"renames":[{"from":")" + (outside / "victim.tmp.5").string() + R"(","to":")" +
                              (outside / "victim").string() + R"("}]})"},
        {"linked folder", R"({"schema":1,"renames":[{"from":"linked/victim.tmp.5","to":"linked/victim"}]})"},
        {"another file's temporary", R"({"schema":1,"renames":[{"from":"meta.json.tmp.5","to":"project.tavik"}]})"},
        {"not a temporary", R"({"schema":1,"renames":[{"from":"project.tavik.evil","to":"project.tavik"}]})"},
        {"unknown schema", R"({"schema":2,"renames":[{"from":"meta.json.tmp.5","to":"meta.json"}]})"},
        {"not json", "{\"schema\":1,\"renames\":[{\"from\":"},
    };
    for (const Case& c : cases) {
        journal(c.journal);
        auto completed = complete_interrupted_workspace_write_blocking(root);
        ASSERT_TRUE(completed) << c.label << ": " << completed.error().to_string();
        EXPECT_TRUE(*completed) << c.label;
        EXPECT_FALSE(fs::exists(write_journal_path(sidecar))) << c.label << ": a damaged journal goes";
        EXPECT_EQ(testing::read_file(outside / "victim"), "precious") << c.label;
        EXPECT_TRUE(fs::exists(outside / "victim.tmp.5")) << c.label;
        EXPECT_EQ(testing::read_file(sidecar / "project.tavik"), "old entry") << c.label;
        EXPECT_EQ(testing::read_file(sidecar / "meta.json"), "old meta") << c.label;
    }
}

TEST_F(WriteJournal, AFolderThisProcessIsWritingIsLeftToItsWriter) {
    testing::write_file(sidecar / "project.tavik.tmp.9", "new entry");
    std::vector<JournalRename> renames{{sidecar / "project.tavik.tmp.9", sidecar / "project.tavik"},
                                       {sidecar / "meta.json.tmp.9", sidecar / "meta.json"}};
    ASSERT_TRUE(begin_write_journal(sidecar, renames));
    {
        auto lock = acquire_workspace_lifecycle_lock(root);
        ASSERT_TRUE(lock) << lock.error().to_string();
        auto completed = complete_interrupted_workspace_write_blocking(root);
        ASSERT_TRUE(completed);
        EXPECT_FALSE(*completed);
        EXPECT_EQ(testing::read_file(sidecar / "project.tavik"), "old entry");
        EXPECT_TRUE(fs::exists(write_journal_path(sidecar)));
    }
    // Once the writer is gone the next reader completes it.
    auto completed = complete_interrupted_workspace_write_blocking(root);
    ASSERT_TRUE(completed);
    EXPECT_TRUE(*completed);
    EXPECT_EQ(testing::read_file(sidecar / "project.tavik"), "new entry");
}

}  // namespace
}  // namespace tavik::commands::project
