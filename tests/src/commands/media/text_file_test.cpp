#include "commands/media/text_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include <functional>
#include <sstream>

#include <fcntl.h>

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/sequence_undo/sequence_undo.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "support/spawned_program.hpp"
#include "support/wait_until.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::media {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string rejection(const Result<void>& result) {
    if (result) return "<ok>";
    const auto* rejected = result.error().as<error_kind::EditRejected>();
    return rejected != nullptr ? rejected->reason : "<" + std::string(result.error().code()) + ">";
}

TEST(ReplaceTextFile, ChecksKindSizeAndDigest) {
    test::ScratchDir scratch("replace-text-file");
    const fs::path file = scratch.path() / "index.html";
    put(file, "old");
    ::chmod(file.c_str(), 0640);

    EXPECT_TRUE(is_text_file("NOTES.MD"));
    EXPECT_TRUE(is_text_file("a.Json"));
    EXPECT_FALSE(is_text_file("c.xml"));
    EXPECT_FALSE(is_text_file(".md"));
    const fs::path xml = scratch.path() / "c.xml";
    put(xml, "x");
    EXPECT_EQ(rejection(replace_text_file(xml, "y", std::nullopt)), "unsupported text file extension: " + xml.string());

    // The digest of the current text lets the write through; any other
    // digest, the same one in upper case included, does not.
    std::string upper = utils::sha256_hex("old");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(rejection(replace_text_file(file, "new", upper)),
              "File changed since it was read; read it again before writing");
    EXPECT_EQ(slurp(file), "old");
    EXPECT_EQ(rejection(replace_text_file(file, "new", utils::sha256_hex("old"))), "<ok>");
    EXPECT_EQ(slurp(file), "new");
    EXPECT_EQ(rejection(replace_text_file(file, "last", std::nullopt)), "<ok>");
    EXPECT_EQ(slurp(file), "last");

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    EXPECT_EQ(rejection(replace_text_file(file, std::string(kInlineEditorLimit + 1, 'x'), std::nullopt)),
              "text file exceeds the inline editor limit");
    EXPECT_EQ(rejection(replace_text_file(file, std::string(kInlineEditorLimit, 'x'), std::nullopt)), "<ok>");
    EXPECT_EQ(rejection(replace_text_file(scratch.path() / "missing.html", "x", std::nullopt)), "<Io>");
    EXPECT_FALSE(fs::exists(scratch.path() / "missing.html"));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path())) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"c.xml", "index.html"}));
}

// The digest check reads the current text; a FIFO in the file's place has no
// writer, so a reader that opened it as a file would wait for ever.
TEST(ReplaceTextFile, AFifoInPlaceOfTheTextIsRefusedUnread) {
    test::ScratchDir scratch("replace-text-fifo");
    const fs::path fifo = scratch.path() / "notes.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(rejection(replace_text_file(fifo, "new", utils::sha256_hex(""))), "<Io>");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(ReplaceTextFile, OneOfManyWritersExpectingTheSameTextWins) {
    test::ScratchDir scratch("replace-text-race");
    const fs::path file = scratch.path() / "g.html";
    for (int round = 0; round < 20; ++round) {
        put(file, "base");
        const std::string expected = utils::sha256_hex("base");
        std::atomic<int> wins{0};
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i) {
            writers.emplace_back([&, i] {
                if (replace_text_file(file, "writer " + std::to_string(i), expected)) ++wins;
            });
        }
        for (auto& writer : writers) writer.join();
        ASSERT_EQ(wins.load(), 1) << "round " << round;
    }
}

TEST(TextFileWatcher, NotifyWriteNeverFails) {
    test::ScratchDir scratch("text-file-watcher");
    TextFileWatcher watcher;
    put(scratch.path() / "a.md", "x");
    runtime::block_on(watcher.notify_write(scratch.path() / "a.md"));
    runtime::block_on(watcher.notify_write(scratch.path() / "gone.md"));
    EXPECT_TRUE(watcher.is_idle());
}


// ---- the commands, in a window with a folder project ------------------------

using nlohmann::json;
using namespace std::chrono_literals;

class TextFileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(scratch_.path()) / "Film";
        fs::create_directories(root_ / ".tavik");
        fs::create_directories(root_ / "Notes");
        state_ = state::app::testing::make_main_state("Film");
        set_entry((root_ / ".tavik" / "project.tavik").string());
        sessions_->main_session = std::make_shared<state::ProjectSession>(state_);
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(sessions_));
        ASSERT_TRUE(text_file::register_commands(dispatcher_));
        ASSERT_TRUE(sequence_undo::register_commands(dispatcher_));
    }
    void TearDown() override { runtime::block_on(state_->project.text_file_watcher.unwatch()); }

    void set_entry(std::optional<std::string> entry) {
        runtime::block_on([](state::app::AppState& s, std::optional<std::string> path) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(path);
        }(*state_, std::move(entry)));
    }
    void add_media(types::MediaItem item) {
        runtime::block_on([](state::app::AppState& s, types::MediaItem added) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->media_items.push_back(std::move(added));
        }(*state_, std::move(item)));
    }
    std::vector<std::string> undo_labels() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await s.project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& entry : stack->entries()) labels.push_back(entry.label);
            co_return labels;
        }(*state_));
    }

    std::string call(const std::string& command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    json ok(const std::string& command, json body) {
        const std::string got = call(command, std::move(body));
        EXPECT_TRUE(got.starts_with("json:")) << command << ": " << got;
        return got.starts_with("json:") ? json::parse(got.substr(5)) : json();
    }
    // "Code: details", or the answer as shown when it is no error.
    std::string refused(const std::string& command, json body) {
        const std::string got = call(command, std::move(body));
        if (!got.starts_with("error:")) return got;
        const json error = json::parse(got.substr(6));
        return error.is_object() ? error["code"].get<std::string>() + ": " + error["details"].get<std::string>()
                                 : error.dump();
    }
    std::vector<json> changes() const {
        std::vector<json> out;
        for (const auto& emitted : app_.emitted()) {
            if (emitted.event == "text-file:changed") out.push_back(emitted.payload);
        }
        return out;
    }
    static std::int64_t stat_ms(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    }

    test::ScratchDir scratch_{"text-file-commands"};
    fs::path root_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<ipc::testing::FakeSessions> sessions_ = std::make_shared<ipc::testing::FakeSessions>();
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(TextFileCommands, ReadsWholeFilesUnchangedWithinTheLimit) {
    const fs::path notes = root_ / "Notes" / "notes.md";
    put(notes, "\xEF\xBB\xBF" "a\r\nb");
    put(root_ / "exact.txt", std::string(kInlineEditorLimit, 'x'));
    put(root_ / "over.txt", std::string(kInlineEditorLimit + 1, 'x'));
    put(root_ / "bad.txt", "ab\xFF");
    put(root_ / "data.xml", "<a/>");
    types::MediaItem subtitles;
    subtitles.id = utils::Uuid::v4();
    subtitles.file_path = (root_ / "Notes" / "film.srt").string();
    subtitles.file_name = "film.srt";
    add_media(subtitles);
    put(subtitles.file_path, "1\n00:00:00,000 --> 00:00:01,000\nHi\n");

    EXPECT_EQ(ok("read_text_file", {{"path", notes.string()}}), "\xEF\xBB\xBF" "a\r\nb");
    EXPECT_EQ(ok("read_text_file", {{"path", (root_ / "exact.txt").string()}}).get<std::string>().size(),
              kInlineEditorLimit);
    EXPECT_EQ(ok("read_text_file", {{"path", "film.srt"}}), "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
    EXPECT_EQ(ok("read_text_file", {{"path", subtitles.id.to_string()}}).get<std::string>().substr(0, 2), "1\n");
    const struct {
        std::string path;
        std::string answer;
    } refusals[] = {
        {(root_ / "over.txt").string(), "EditRejected: text file exceeds 4194304 byte limit (4194305 bytes)"},
        {(root_ / "bad.txt").string(), "EditRejected: file is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
        {(root_ / "data.xml").string(), "EditRejected: unsupported text file extension: " + (root_ / "data.xml").string()},
        {"nothing.md", "EditRejected: Media Bin file not found: nothing.md"},
        {(root_ / "missing.md").string(), "Io: No such file or directory"},
    };
    for (const auto& c : refusals) EXPECT_EQ(refused("read_text_file", {{"path", c.path}}), c.answer) << c.path;
}

TEST_F(TextFileCommands, WritesCheckTheDigestAndUndoRefusesAfterAnOutsideEdit) {
    const fs::path file = root_ / "Notes" / "a.md";
    put(file, "one");
    const std::string text = ok("read_text_file", {{"path", file.string()}});
    // The digest a client sends is the SHA-256 of the text it read, as sha256sum prints it.
    const auto sum = test::shell_output("sha256sum " + test::shell_quote(file.string()));
    ASSERT_TRUE(sum);
    const std::string digest = utils::sha256_hex(text);
    EXPECT_EQ(sum->substr(0, 64), digest);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const std::string conflict = "EditRejected: File changed since it was read; read it again before writing";
    EXPECT_EQ(refused("write_text_file", {{"path", file.string()}, {"content", "two"}, {"expectedSha256", upper}}), conflict);
    EXPECT_EQ(slurp(file), "one");
    const json stamp = ok("write_text_file", {{"path", file.string()}, {"content", "two"}, {"expectedSha256", digest}});
    EXPECT_EQ(stamp.get<std::int64_t>(), stat_ms(file));
    EXPECT_EQ(slurp(file), "two");
    ok("write_text_file", {{"path", file.string()}, {"content", "three"}, {"expectedSha256", nullptr}});
    EXPECT_EQ(undo_labels(), (std::vector<std::string>{"Edit Text File", "Edit Text File"}));

    ok("undo", json::object());
    EXPECT_EQ(slurp(file), "two");
    ok("undo", json::object());
    EXPECT_EQ(slurp(file), "one");
    ok("redo", json::object());
    EXPECT_EQ(slurp(file), "two");
    put(file, "changed outside");
    EXPECT_EQ(refused("redo", json::object()), conflict);
    EXPECT_EQ(refused("undo", json::object()), conflict);
    EXPECT_EQ(slurp(file), "changed outside");

    // Writes never create files, never take an undecodable previous text,
    // and refuse an oversized text before touching anything.
    const fs::path missing = root_ / "Notes" / "missing.md";
    EXPECT_TRUE(refused("write_text_file", {{"path", missing.string()}, {"content", "x"}}).starts_with("Io: ")) ;
    EXPECT_FALSE(fs::exists(missing));
    const fs::path latin = root_ / "Notes" / "latin.txt";
    put(latin, "caf\xE9");
    EXPECT_TRUE(refused("write_text_file", {{"path", latin.string()}, {"content", "ok"}}).starts_with("Io: ")) ;
    EXPECT_EQ(slurp(latin), "caf\xE9");
    EXPECT_EQ(refused("write_text_file", {{"path", file.string()}, {"content", std::string(kInlineEditorLimit + 1, 'y')}}),
              "EditRejected: text file exceeds the inline editor limit");
    EXPECT_EQ(slurp(file), "changed outside");
    ok("write_text_file", {{"path", file.string()}, {"content", std::string(kInlineEditorLimit, 'y')}});
    EXPECT_EQ(fs::file_size(file), kInlineEditorLimit);

    // A previz scene must stay a scene.
    const fs::path scene = root_ / "Notes" / "scene.json";
    put(scene, "{}");
    EXPECT_TRUE(refused("write_text_file", {{"path", scene.string()}, {"content", "[1"}})
                    .starts_with("EditRejected: scene.json does not match the scene schema: "));
    const std::string valid_scene =
        R"({"version":1,"id":"3f9c0a7b12de","name":"Kitchen","fps":24,"set":[],"actors":[],"cameras":[]})";
    ok("write_text_file", {{"path", scene.string()}, {"content", valid_scene}});
    // A key no record knows, or a rule broken, is refused and the file kept.
    std::string with_notes = valid_scene;
    with_notes.insert(1, R"("notes":"x",)");
    EXPECT_TRUE(refused("write_text_file", {{"path", scene.string()}, {"content", with_notes}})
                    .starts_with("EditRejected: scene.json does not match the scene schema: unknown field `notes`"));
    std::string no_fps = valid_scene;
    no_fps.replace(no_fps.find("\"fps\":24"), 8, "\"fps\":0");
    EXPECT_EQ(refused("write_text_file", {{"path", scene.string()}, {"content", no_fps}}),
              "EditRejected: camera cuts need a positive frame rate");
    // An older document the scene reader would bring up to date (a piece
    // without "size") is refused here: a written file is already current.
    std::string old_piece = valid_scene;
    old_piece.replace(old_piece.find("\"set\":[]"), 8,
                      R"("set":[{"id":"t1","name":"Table","position":[0,0,0]}])");
    EXPECT_TRUE(refused("write_text_file", {{"path", scene.string()}, {"content", old_piece}})
                    .starts_with("EditRejected: scene.json does not match the scene schema: missing field `size`"));
    // The last step of the check, the shot pages' reading, guards the file too.
    std::string shared_code = valid_scene;
    shared_code.replace(shared_code.find("\"cameras\":[]"), 12,
                        R"("cameras":[{"id":"c1","code":"1a","in":0,"out":4,"marks":[{"t":0,"position":[0,1,4],)"
                        R"("target":[0,1,0],"focal":35}]},{"id":"c2","code":"1A","in":0,"out":4,"marks":[{"t":0,)"
                        R"("position":[0,1,4],"target":[0,1,0],"focal":35}]}])");
    EXPECT_EQ(refused("write_text_file", {{"path", scene.string()}, {"content", shared_code}}),
              "EditRejected: two cameras share the shot code 1A");
    EXPECT_EQ(slurp(scene), valid_scene);
    // Only the exact name is a scene file.
    const fs::path other_case = root_ / "Notes" / "Scene.json";
    put(other_case, "{}");
    ok("write_text_file", {{"path", other_case.string()}, {"content", with_notes}});

    for (const auto& entry : fs::directory_iterator(root_ / "Notes")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tavik-text-")) << entry.path();
    }
}

TEST_F(TextFileCommands, ReachesOnlyFilesOfTheOpenProject) {
    const fs::path inside = root_ / "Notes" / "inside.md";
    const fs::path managed = root_ / ".tavik" / "state.json";
    const fs::path other = scratch_.path() / "Other" / ".tavik" / "x.md";
    const fs::path outside = scratch_.path() / "outside.md";
    const fs::path media = scratch_.path() / "media.srt";
    const fs::path into_managed = root_ / "Notes" / "link.json";
    const fs::path escape = root_ / "Notes" / "escape.md";
    fs::create_directories(other.parent_path());
    for (const fs::path& file : {inside, managed, other, outside, media}) put(file, "text");
    fs::create_symlink(managed, into_managed);
    fs::create_symlink(outside, escape);
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = media.string();
    item.file_name = "media.srt";
    add_media(item);

    // Reading names the path as given, writing its canonical form.
    const std::string tavik = "EditRejected: cannot read or write files inside the project's .tavik/ directory: ";
    const std::string away = "EditRejected: text file is outside the open project: ";
    const struct {
        fs::path path;
        std::string refusal;  // empty: allowed
    } cases[] = {
        {inside, ""},
        {media, ""},  // the file of a media item, wherever it lies
        {managed, tavik},
        {into_managed, tavik},  // a link elsewhere that resolves into .tavik/
        {other, tavik},         // another project's managed folder
        {outside, away},
        {escape, away},  // a link inside the project that leads out of it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const std::string read = refused("read_text_file", {{"path", c.path.string()}});
        const std::string write = refused("write_text_file", {{"path", c.path.string()}, {"content", "new"}});
        if (c.refusal.empty()) {
            EXPECT_EQ(read, R"(json:"text")");
            EXPECT_TRUE(write.starts_with("json:")) << write;
            continue;
        }
        EXPECT_EQ(read, c.refusal + c.path.string());
        EXPECT_EQ(write, c.refusal + fs::canonical(c.path).string());
        EXPECT_TRUE(refused("watch_text_file", {{"path", c.path.string()}}).starts_with("EditRejected: "));
    }
    EXPECT_EQ(slurp(outside), "text");
    EXPECT_EQ(slurp(managed), "text");

    // No project open: no path at all.
    set_entry(std::nullopt);
    EXPECT_EQ(refused("read_text_file", {{"path", inside.string()}}),
              "EditRejected: no project is open; text files are reached only inside a project: " + inside.string());
    EXPECT_TRUE(refused("write_text_file", {{"path", media.string()}, {"content", "x"}}).starts_with("EditRejected: no project is open"));
}

// What inotifywait saw, one "EVENTS name" line per change, beside our
// watcher on the same folder.
class InotifyLog {
public:
    explicit InotifyLog(const fs::path& folder, const fs::path& log) : log_(log) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = test::spawn_program({"inotifywait", "-m", "-q", "--format", "%e %f", "-e",
                                    "close_write,moved_to,create,delete", folder.string()},
                                   fd);
        ::close(fd);
        // Ready once it reports a file touched for the purpose.
        ready_ = test::wait_until_true([&] {
            put(folder / "ready.probe", "x");
            std::this_thread::sleep_for(20ms);
            return text().find("ready.probe") != std::string::npos;
        });
    }
    ~InotifyLog() { test::stop_program(pid_); }
    bool ready() const { return pid_ > 0 && ready_; }
    std::string text() const { return slurp(log_); }
    // Lines that name `name`, counted from the log's byte `from`.
    std::size_t naming(const std::string& name, std::size_t from) const {
        const std::string all = text();
        std::size_t count = 0;
        std::istringstream lines(all.substr(std::min(from, all.size())));
        for (std::string line; std::getline(lines, line);) {
            if (line.ends_with(" " + name)) ++count;
        }
        return count;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST_F(TextFileCommands, TheWatcherReportsWhatInotifywaitSeesOfTheFileOnce) {
    const fs::path folder = root_ / "Notes";
    const fs::path file = folder / "w.md";
    put(file, "start");
    InotifyLog inotify(folder, scratch_.path() / "inotify.log");
    ASSERT_TRUE(inotify.ready());
    EXPECT_EQ(ok("watch_text_file", {{"path", file.string()}}), file.string());
    EXPECT_FALSE(state_->project.text_file_watcher.is_idle());

    // Each step is left a whole debounce window and the own-write window.
    auto settle = [] { std::this_thread::sleep_for(900ms); };
    struct Step {
        std::string name;
        std::function<void()> act;
        std::size_t events;  // ours, sent by the writer or the watcher
    };
    const std::vector<Step> steps = {
        {"own write", [&] { ok("write_text_file", {{"path", file.string()}, {"content", "mine"}}); }, 1},
        {"outside write", [&] { put(file, "theirs"); }, 1},
        {"another file", [&] { put(folder / "other.md", "x"); }, 0},
        {"a burst", [&] { for (int i = 0; i < 5; ++i) put(file, "burst " + std::to_string(i)); }, 1},
        {"deletion", [&] { fs::remove(file); }, 1},
        {"creation", [&] { put(file, "back"); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t before = changes().size();
        const std::size_t log_from = inotify.text().size();
        step.act();
        settle();
        const auto now = changes();
        ASSERT_EQ(now.size() - before, step.events);
        // The peer saw the watched file change exactly when we reported it.
        EXPECT_EQ(inotify.naming("w.md", log_from) > 0, step.events > 0);
        if (step.events == 0) continue;
        const json& payload = now.back();
        EXPECT_EQ(payload["path"], file.string());
        EXPECT_EQ(payload["mtime_ms"].get<std::int64_t>(), fs::exists(file) ? stat_ms(file) : 0);
    }

    // Another file takes the watch over; unwatching stops it.
    const fs::path second = folder / "second.txt";
    put(second, "2");
    EXPECT_EQ(ok("watch_text_file", {{"path", second.string()}}), second.string());
    std::size_t before = changes().size();
    put(file, "unwatched now");
    put(second, "watched");
    settle();
    ASSERT_EQ(changes().size(), before + 1);
    EXPECT_EQ(changes().back()["path"], second.string());
    EXPECT_EQ(ok("unwatch_text_file", json::object()), json());
    EXPECT_TRUE(state_->project.text_file_watcher.is_idle());
    EXPECT_EQ(ok("unwatch_text_file", json::object()), json());
    before = changes().size();
    put(second, "after");
    settle();
    EXPECT_EQ(changes().size(), before);

    EXPECT_EQ(refused("watch_text_file", {{"path", (folder / "a.xml").string()}}),
              "EditRejected: unsupported text file extension: " + (folder / "a.xml").string());
}

TEST(TextFileWatcher, MatchesPathsThroughLinksAndRecentOwnWritesOnly) {
    test::ScratchDir scratch("text-file-paths");
    const fs::path real = fs::canonical(scratch.path());
    fs::create_directories(real / "dir");
    put(real / "dir" / "a.md", "x");
    fs::create_directory_symlink(real / "dir", real / "link");
    EXPECT_TRUE(paths_match(real / "dir" / "a.md", real / "link" / "a.md"));
    EXPECT_TRUE(paths_match("/x//y/", "/x/y"));
    EXPECT_FALSE(paths_match(real / "dir" / "a.md", real / "dir" / "b.md"));

    LastOwnWrite record;
    EXPECT_FALSE(is_self_write(record));
    record.at = std::chrono::steady_clock::now() - 400ms;
    EXPECT_TRUE(is_self_write(record));
    record.at = std::chrono::steady_clock::now() - 600ms;
    EXPECT_FALSE(is_self_write(record));
}

}  // namespace
}  // namespace tavik::commands::media
