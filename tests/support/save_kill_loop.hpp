#pragma once
// A kill loop over edit-and-save: a child process opens a generated project
// through the open road (with its own catalogue), edits it and saves it
// through the body of `save_project`, again and again, until the parent
// kills it with SIGKILL at a random moment. The next child reads the folder
// alone, then opens it again, and each of the two must show the state of the
// last finished save or of the save the kill interrupted — sequences, media
// and settings compared by summary hashes — never a mix; every child must
// save again, and `git fsck` must pass on the folder's history after every
// kill. The test suite runs a short loop, the bench program a long one;
// either may share the kills out among independent loops run side by side.
//
//   save_kill::Options options{.dir = scratch, .kills = 200, .lanes = 4};
//   save_kill::Counts counts = save_kill::run_loop(options);
//   EXPECT_TRUE(counts.failures.empty());
//
// A child is a fork of the caller when the caller is single-threaded (a
// fresh test process, a bench's main), else the program itself run again
// with `exec_argv` and the child's task in TAVIK_SAVE_KILL_CHILD, which the
// program hands to `run_child_from_env`.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/project/new_open.hpp"
#include "persistence/open/new_open_load.hpp"
#include "commands/project/save.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_write_journal.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/auto_save.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::test::save_kill {

namespace fs = std::filesystem;

struct Options {
    fs::path dir;  // scratch folder: project, catalogue, logs
    int kills = 200;
    int sequences = 3;
    int clips_per_sequence = 20;
    unsigned seed = 1;
    // Empty: children are forks. Otherwise the program and arguments that
    // run `run_child_from_env`.
    std::vector<std::string> exec_argv;
    // Independent loops run side by side, each on its own project and
    // catalogue in `dir/lane-<n>`, the kills shared out among them. Only
    // with forked children; a loop that runs the program again has one.
    int lanes = 1;
};

struct Counts {
    int kills = 0;
    int opens = 0;         // reopens through the open road that finished
    int folder_reads = 0;  // folder-only reads that finished
    int opened_before = 0;  // the reopen showed the state before the interrupted save
    int opened_after = 0;   // … after it
    int saves = 0;
    int fsck_runs = 0;
    bool forked = false;  // children were forks, not the program run again
    // What the first child, never killed, took to open the project and, on
    // average, for one edit and save.
    std::chrono::microseconds open_time{0};
    std::chrono::microseconds save_time{0};
    // Where the loop's time went, summed over the killed children.
    struct Spent {
        std::chrono::microseconds to_open{0};   // spawn to the "opened" line
        std::chrono::microseconds editing{0};   // then to the kill
        std::chrono::microseconds reaping{0};   // the kill to the child's end
        std::chrono::microseconds checking{0};  // reading its log and `git fsck`
    } spent;
    std::vector<std::string> failures;
};

// One summary of a project: hashes of what a save must keep together.
struct Summary {
    std::string sequences;
    std::string media;
    std::string settings;
    friend bool operator==(const Summary&, const Summary&) = default;
    friend auto operator<=>(const Summary&, const Summary&) = default;
    std::string text() const { return sequences + " " + media + " " + settings; }
};

inline std::string hex(std::uint64_t value) { return fmt::format("{:016x}", value); }

inline Summary summarize(const types::ProjectState& project) {
    std::string sequences;
    for (const types::Sequence& s : project.sequences) {
        sequences += s.id.to_string() + "|" + s.name + "{";
        for (const types::Track& t : s.tracks) {
            sequences += t.id.to_string() + "[";
            for (const types::clip::ClipItem& item : t.clips) {
                if (const auto* clip = item.get_if<types::clip::Clip>()) {
                    sequences += clip->id.to_string() + ">" + clip->media_ref.to_string() + ",";
                }
            }
            sequences += "]";
        }
        sequences += "}";
    }
    std::vector<std::string> ids;
    for (const types::MediaItem& m : project.media_items) ids.push_back(m.id.to_string());
    std::sort(ids.begin(), ids.end());
    std::string media;
    for (const std::string& id : ids) media += id + ",";
    const types::ProjectSettings& p = project.project_settings;
    std::string settings = fmt::format("{}x{}@{}", p.default_sequence_width, p.default_sequence_height, p.default_fps);
    if (auto color = json::to_value(p.color)) settings += color->dump();
    return {hex(commands::project::hash_text(sequences)), hex(commands::project::hash_text(media)),
            hex(commands::project::hash_text(settings))};
}

inline std::optional<Summary> parse_summary(std::istringstream& in) {
    Summary s;
    if (!(in >> s.sequences >> s.media >> s.settings)) return std::nullopt;
    return s;
}

inline utils::Uuid numbered(unsigned kind, unsigned n) {
    return *utils::Uuid::parse(fmt::format("00000000-0000-4000-{:04x}-{:012x}", 0x8000 + kind, n));
}

// ---- the child ---------------------------------------------------------------

struct ChildTask {
    fs::path dir;
    std::string log_name;
    int first_step = 0;
    int max_saves = 0;  // 0: until killed
    int sequences = 3;
    int clips_per_sequence = 20;
};

inline fs::path project_root(const fs::path& dir) { return dir / "Film"; }

class ChildLog {
public:
    explicit ChildLog(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~ChildLog() {
        if (fd_ >= 0) ::close(fd_);
    }
    // One write per line: a kill leaves whole lines only.
    void line(std::string text) {
        for (char& c : text) {
            if (c == '\n') c = ' ';
        }
        text.push_back('\n');
        (void)!::write(fd_, text.data(), text.size());
    }

private:
    int fd_;
};

inline types::MediaItem generated_media(const fs::path& footage, unsigned kind, unsigned n) {
    types::MediaItem item;
    item.id = numbered(kind, n);
    item.file_name = fmt::format("clip_{}_{}.mov", kind, n);
    item.file_path = (footage / item.file_name).string();
    item.media_info.duration = 60;
    item.media_info.width = 1920;
    item.media_info.height = 1080;
    item.media_info.fps = 25;
    item.media_info.codec_video = "h264";
    std::ofstream(item.file_path, std::ios::binary) << "x";
    return item;
}

inline types::clip::Clip generated_clip(const utils::Uuid& id, const utils::Uuid& track, const utils::Uuid& media,
                                        int at) {
    types::clip::Clip clip;
    clip.id = id;
    clip.track_id = track;
    clip.media_ref = media;
    clip.timeline_in = types::Time{at, 1};
    clip.timeline_out = types::Time{at + 1, 1};
    clip.source_in = types::Time{at % 50, 1};
    clip.source_out = types::Time{at % 50 + 1, 1};
    clip.speed = types::Static<double>{1};
    clip.opacity = types::Static<double>{1};
    clip.audio_volume = types::Static<double>{1};
    return clip;
}

// The generated sequences and their media replace what a fresh folder has.
inline void generate(types::ProjectState& p, const ChildTask& task, const fs::path& footage) {
    p.media_items.clear();
    p.sequences.clear();
    const int sources = std::max(1, task.sequences * task.clips_per_sequence / 3);
    for (int m = 0; m < sources; ++m) p.media_items.push_back(generated_media(footage, 1, m));
    int number = 0;
    for (int s = 0; s < task.sequences; ++s) {
        types::Sequence sequence;
        sequence.id = numbered(2, s);
        sequence.name = fmt::format("Scene {}", s);
        sequence.fps = 25;
        sequence.width = 1920;
        sequence.height = 1080;
        sequence.sample_rate = 48000;
        for (int t = 0; t < 2; ++t) {
            types::Track track;
            track.id = numbered(3, s * 2 + t);
            track.name = fmt::format("V{}", t + 1);
            track.height = 60;
            for (int c = 0; c < task.clips_per_sequence / 2; ++c, ++number) {
                track.clips.emplace_back(
                    generated_clip(numbered(4, number), track.id, p.media_items[number % sources].id, c));
            }
            sequence.tracks.push_back(std::move(track));
        }
        p.sequences.push_back(std::move(sequence));
    }
    p.active_sequence_id = p.sequences.front().id;
}

// One edit of step `k`: a new media item and a clip that uses it, a
// renamed sequence and new project settings, all saved by one save.
inline utils::Uuid edit(types::ProjectState& p, int k, const fs::path& footage) {
    const unsigned step = static_cast<unsigned>(k);
    p.media_items.push_back(generated_media(footage, 5, step));
    types::Sequence& sequence = p.sequences[step % p.sequences.size()];
    types::Track& track = sequence.tracks.front();
    track.clips.emplace_back(generated_clip(numbered(6, step), track.id, p.media_items.back().id,
                                            static_cast<int>(1000 + step)));
    sequence.name = fmt::format("Scene {} take {}", step % p.sequences.size(), step);
    static constexpr std::uint32_t kWidths[] = {1920, 1280, 3840, 1080};
    static constexpr std::uint32_t kHeights[] = {1080, 720, 2160, 1920};
    static constexpr double kRates[] = {25, 30, 24, 50};
    p.project_settings.default_sequence_width = kWidths[step % 4];
    p.project_settings.default_sequence_height = kHeights[(step / 4) % 4];
    p.project_settings.default_fps = kRates[(step / 2) % 4];
    p.is_dirty = true;
    return sequence.id;
}

inline runtime::Task<Summary> live_summary(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    co_return summarize(*project);
}

inline runtime::Task<void> mark_all(state::app::AppState& state) {
    std::vector<utils::Uuid> ids;
    {
        auto project = co_await state.project.project.read();
        for (const auto& s : project->sequences) ids.push_back(s.id);
    }
    for (const auto& id : ids) co_await state.project.dirty->mark_sequence(id);
    co_await state.project.dirty->mark_media_index();
    co_await state.project.dirty->mark_project_header();
    co_await state.project.dirty->mark_meta();
}

// The folder's history store: a repository whose working tree is `.tavik`.
inline fs::path history_dir(const fs::path& root) { return root / ".tavik" / ".git"; }

// A `.lock` file of the folder's history store outside its objects (the
// head, the refs, the reflogs, the index), when there is one.
inline std::optional<std::string> history_lock_left(const fs::path& root) {
    const fs::path git = history_dir(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(git, ec), end; !ec && it != end; it.increment(ec)) {
        if (it.depth() == 0 && it->path().filename() == "objects") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->path().extension() == ".lock") return it->path().lexically_relative(git).string();
    }
    return std::nullopt;
}

// Runs one child to its end and ends the process with its status. The
// window's state is never torn down: the watcher and the run time's threads
// still hold it, and a child has nothing left to do once its log is written.
[[noreturn]] inline void run_child(const ChildTask& task) {
    ChildLog log(task.dir / "log" / task.log_name);
    const fs::path root = project_root(task.dir);
    const fs::path footage = task.dir / "footage";
    fs::create_directories(footage);
    fs::create_directories(root);

    // The folder alone, as a reader without the catalogue sees it once the
    // open road's first step has completed an interrupted write.
    if (fs::exists(root / ".tavik" / "project.tavik")) {
        auto completed = commands::project::complete_interrupted_workspace_write_blocking(root);
        if (!completed) {
            log.line("folder-error " + completed.error().to_string());
        } else {
            auto loaded = commands::project::load_multifile_workspace(root);
            if (loaded) {
                log.line("folder " + summarize(loaded->project).text());
            } else {
                log.line("folder-error " + loaded.error().to_string());
            }
        }
    }

    ipc::testing::FakeApp app;
    state::register_local_project_catalog(app);
    auto state = state::app::testing::make_main_state();
    auto sessions = std::make_shared<state::ProjectSessions>(state);
    state::manage_project_sessions(app.managed(), sessions);

    auto opened = runtime::block_on(
        commands::project::open_project_path_inner(app, state, root.string(), std::nullopt, std::nullopt));
    if (!opened) {
        log.line("open-failed " + opened.error().to_string());
        std::_Exit(2);
    }
    log.line("opened " + runtime::block_on(live_summary(*state)).text());

    auto save = [&]() -> bool {
        log.line("pending " + runtime::block_on(live_summary(*state)).text());
        auto saved = runtime::block_on(commands::project::save_project_locally(app, state, root.string(), std::nullopt));
        if (!saved) {
            log.line("save-failed " + saved.error().to_string());
            return false;
        }
        log.line("saved");
        // The save's history commit is over: a lock still there is one an
        // earlier, killed child left and this save did not clear.
        if (auto lock = history_lock_left(root)) {
            log.line("lock-left " + *lock);
            return false;
        }
        return true;
    };

    int saves = 0;
    const bool generated = runtime::block_on([](state::app::AppState& s) -> runtime::Task<bool> {
        auto project = co_await s.project.project.read();
        co_return std::any_of(project->sequences.begin(), project->sequences.end(),
                              [](const types::Sequence& q) { return q.id == numbered(2, 0); });
    }(*state));
    if (!generated) {
        runtime::block_on([&]() -> runtime::Task<void> {
            {
                auto project = co_await state->project.project.write();
                generate(*project, task, footage);
                project->is_dirty = true;
            }
            (void)state->bump_sequence_version();
            co_await mark_all(*state);
        }());
        if (!save()) std::_Exit(3);
        ++saves;
    }
    for (int k = task.first_step; task.max_saves == 0 || saves < task.max_saves; ++k) {
        runtime::block_on([&]() -> runtime::Task<void> {
            utils::Uuid sequence;
            {
                auto project = co_await state->project.project.write();
                sequence = edit(*project, k, footage);
            }
            (void)state->bump_sequence_version();
            co_await state->project.dirty->mark_sequence(sequence);
            co_await state->project.dirty->mark_media_index();
            co_await state->project.dirty->mark_project_header();
            co_await state->project.dirty->mark_meta();
        }());
        if (!save()) std::_Exit(3);
        ++saves;
    }
    log.line("done");
    std::_Exit(0);
}

inline constexpr const char* kChildEnv = "TAVIK_SAVE_KILL_CHILD";

inline std::string task_text(const ChildTask& t) {
    return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", t.dir.string(), t.log_name, t.first_step, t.max_saves, t.sequences,
                       t.clips_per_sequence);
}

// The child's task from the environment, when this process is one.
inline std::optional<ChildTask> child_task_from_env() {
    const char* text = std::getenv(kChildEnv);
    if (text == nullptr) return std::nullopt;
    std::istringstream in(text);
    ChildTask t;
    std::string dir;
    std::getline(in, dir);
    std::getline(in, t.log_name);
    in >> t.first_step >> t.max_saves >> t.sequences >> t.clips_per_sequence;
    t.dir = dir;
    return t;
}

// Runs the child the environment names and ends the process; returns when
// this process is no child.
inline void run_child_from_env() {
    if (auto task = child_task_from_env()) run_child(*task);
}

// ---- the parent --------------------------------------------------------------

inline int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
    }
    return 0;
}

inline pid_t spawn(const ChildTask& task, const Options& options) {
    const bool fork_only = options.exec_argv.empty();
    const std::string env = task_text(task);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (fork_only) run_child(task);
    ::setenv(kChildEnv, env.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : options.exec_argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
}

inline std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Waits until the log holds a line starting with `prefix`; false when the
// child ended first (its status then in `status`, the child reaped).
inline bool wait_for_line(const fs::path& log, std::string_view prefix, pid_t pid,
                          std::chrono::steady_clock::duration limit, std::optional<int>& status) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& line : read_lines(log)) {
            if (line.starts_with(prefix)) return true;
        }
        int ended = 0;
        if (::waitpid(pid, &ended, WNOHANG) == pid) {
            status = ended;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

inline int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the folder and the catalogue may hold: the last state a finished
// save or a reopen showed, and the states of saves begun since.
struct Candidates {
    std::set<Summary> states;
    bool holds(const Summary& s) const { return states.contains(s); }
    void settle(const Summary& s) { states = {s}; }
    void add(const Summary& s) { states.insert(s); }
};

class Loop {
public:
    explicit Loop(Options options) : options_(std::move(options)), random_(options_.seed) {
        fs::create_directories(options_.dir / "log");
        // Every child finds its catalogue, locks and caches in the scratch
        // folder, never in the user's.
        const std::pair<const char*, fs::path> env[] = {
            {"XDG_DATA_HOME", options_.dir / "data"},      {"XDG_RUNTIME_DIR", options_.dir / "run"},
            {"XDG_CACHE_HOME", options_.dir / "cache"},    {"XDG_CONFIG_HOME", options_.dir / "config"},
            {"TAVIK_PROJECT_HOME_OVERRIDE", options_.dir / "managed"},
        };
        for (const auto& [name, path] : env) {
            fs::create_directories(path);
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
            const char* old = std::getenv(name);
            saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, path.c_str(), 1);
        }
    }
    ~Loop() {
        for (const auto& [name, value] : saved_env_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    Counts run() {
        // A first child, not killed, generates the project; a second one
        // reopens it and times the open road and its saves, as every killed
        // child will run them.
        counts_.forked = options_.exec_argv.empty();
        if (!run_to_end("generate", 0, 1)) return counts_;
        if (!run_to_end("calibrate", next_step_, kCalibrationSaves)) return counts_;
        for (int i = 0; i < options_.kills; ++i) {
            if (!kill_one(i)) break;
        }
        // The last child saves once more and ends on its own.
        if (run_to_end("final", next_step_, 1)) check_no_locks();
        return counts_;
    }

private:
    void fail(std::string text) { counts_.failures.push_back(std::move(text)); }

    ChildTask task(std::string name, int first_step, int max_saves) const {
        return ChildTask{options_.dir, std::move(name), first_step, max_saves, options_.sequences,
                         options_.clips_per_sequence};
    }

    // Reads a child's log and checks what it showed against the candidates.
    // False when the loop cannot go on.
    bool audit(const std::string& name) {
        const auto lines = read_lines(options_.dir / "log" / name);
        std::optional<Summary> pending;
        for (const std::string& line : lines) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "folder") {
                auto s = parse_summary(in);
                ++counts_.folder_reads;
                if (!s || !folder_.holds(*s)) {
                    fail(fmt::format("{}: the folder alone shows a state no save left: {}", name, line));
                } else {
                    folder_.settle(*s);
                }
            } else if (word == "opened") {
                auto s = parse_summary(in);
                ++counts_.opens;
                if (!s || (!catalog_.states.empty() && !catalog_.holds(*s))) {
                    fail(fmt::format("{}: the reopened project is a state no save left: {}", name, line));
                } else {
                    if (interrupted_ && *s == interrupted_->first) ++counts_.opened_before;
                    if (interrupted_ && *s == interrupted_->second) ++counts_.opened_after;
                    interrupted_.reset();
                    catalog_.settle(*s);
                    if (folder_.states.empty()) folder_.settle(*s);
                }
            } else if (word == "pending") {
                pending = parse_summary(in);
                if (!pending) return fail(fmt::format("{}: unreadable line {}", name, line)), false;
                catalog_.add(*pending);
                folder_.add(*pending);
            } else if (word == "saved") {
                if (!pending) return fail(fmt::format("{}: a save ended that never began", name)), false;
                ++counts_.saves;
                catalog_.settle(*pending);
                folder_.settle(*pending);
                pending.reset();
            } else if (word == "save-failed" || word == "open-failed" || word == "folder-error" ||
                       word == "lock-left") {
                fail(fmt::format("{}: {}", name, line));
                return false;
            }
        }
        if (pending && catalog_.states.size() == 2) {
            Summary before = *std::find_if(catalog_.states.begin(), catalog_.states.end(),
                                           [&](const Summary& s) { return s != *pending; });
            interrupted_ = std::pair{before, *pending};
        }
        return true;
    }

    bool fsck() {
        const fs::path root = project_root(options_.dir);
        const fs::path git = history_dir(root);
        if (!fs::exists(git)) return true;
        ++counts_.fsck_runs;
        const int rc = run_command("git --git-dir=" + shell_quote(git.string()) + " fsck --no-progress >/dev/null 2>&1");
        if (rc != 0) fail(fmt::format("git fsck failed ({}) after kill {}", rc, counts_.kills));
        return rc == 0;
    }

    // Runs a child that is not killed. The calibrating one is timed: how
    // long the open road took, and each save after it on average.
    bool run_to_end(const std::string& name, int first_step, int saves) {
        using clock = std::chrono::steady_clock;
        const bool timed = name == "calibrate";
        const auto started = clock::now();
        const pid_t pid = spawn(task(name, first_step, saves), options_);
        std::optional<int> ended;
        std::optional<clock::time_point> opened_at;
        if (timed && wait_for_line(options_.dir / "log" / name, "opened", pid, std::chrono::minutes(2), ended)) {
            opened_at = clock::now();
        }
        int status = 0;
        if (ended) {
            status = *ended;
        } else {
            ::waitpid(pid, &status, 0);
        }
        if (opened_at) {
            using std::chrono::duration_cast;
            using std::chrono::microseconds;
            counts_.open_time = duration_cast<microseconds>(*opened_at - started);
            counts_.save_time = duration_cast<microseconds>((clock::now() - *opened_at) / std::max(saves, 1));
        }
        if (!audit(name)) return false;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fail(fmt::format("{}: the child ended with status {}", name, status));
            return false;
        }
        next_step_ += saves;
        return true;
    }

    bool kill_one(int i) {
        const std::string name = fmt::format("child-{}", i);
        const int first = next_step_;
        next_step_ += 10000;
        using clock = std::chrono::steady_clock;
        const auto spawned = clock::now();
        const pid_t pid = spawn(task(name, first, 0), options_);
        const fs::path log = options_.dir / "log" / name;
        auto opened_at = spawned;
        // A fifth of the kills fall anywhere from the start to the end of
        // the first save (the open road and its completion of what the last
        // kill left included), the rest anywhere in the next few saves.
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const auto open = static_cast<double>(counts_.open_time.count());
        const auto save = static_cast<double>(counts_.save_time.count());
        std::chrono::microseconds delay{0};
        std::optional<int> ended;
        if (unit(random_) < 0.2) {
            delay = std::chrono::microseconds(static_cast<long>(unit(random_) * (open + save)));
        } else {
            wait_for_line(log, "opened", pid, std::chrono::minutes(2), ended);
            opened_at = clock::now();
            delay = std::chrono::microseconds(static_cast<long>(unit(random_) * save * kSavesPerKill));
        }
        int status = 0;
        auto killed_at = clock::now();
        if (ended) {
            status = *ended;  // reaped already: never signal a pid that may be another's now
        } else {
            std::this_thread::sleep_for(delay);
            killed_at = clock::now();
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const auto reaped_at = clock::now();
        ++counts_.kills;
        const bool audited = audit(name);
        if (audited && WIFEXITED(status)) {
            fail(fmt::format("{}: the child ended by itself with status {}", name, WEXITSTATUS(status)));
        }
        const bool checked = audited && !WIFEXITED(status) && fsck();
        using std::chrono::duration_cast;
        using std::chrono::microseconds;
        counts_.spent.to_open += duration_cast<microseconds>(opened_at - spawned);
        counts_.spent.editing += duration_cast<microseconds>(killed_at - opened_at);
        counts_.spent.reaping += duration_cast<microseconds>(reaped_at - killed_at);
        counts_.spent.checking += duration_cast<microseconds>(clock::now() - reaped_at);
        return checked;
    }

    void check_no_locks() {
        if (auto lock = history_lock_left(project_root(options_.dir))) fail("a lock is left after a save: " + *lock);
        fsck();
    }

    Options options_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_;
    std::mt19937 random_;
    Counts counts_;
    Candidates catalog_;
    Candidates folder_;
    std::optional<std::pair<Summary, Summary>> interrupted_;
    // The calibrating child's saves; the span of saves a kill falls in.
    static constexpr int kCalibrationSaves = 3;
    static constexpr double kSavesPerKill = 4.0;
    int next_step_ = 0;
};

// The counts of one lane as the lane process leaves them for its parent:
// the numbers on the first line, then one failure a line.
inline void write_counts(const fs::path& path, const Counts& c) {
    std::ofstream out(path, std::ios::trunc);
    out << c.kills << ' ' << c.opens << ' ' << c.folder_reads << ' ' << c.opened_before << ' ' << c.opened_after
        << ' ' << c.saves << ' ' << c.fsck_runs << ' ' << c.forked << ' ' << c.open_time.count() << ' '
        << c.save_time.count() << ' ' << c.spent.to_open.count() << ' ' << c.spent.editing.count() << ' '
        << c.spent.reaping.count() << ' ' << c.spent.checking.count() << '\n';
    for (const std::string& failure : c.failures) out << failure << '\n';
}

inline std::optional<Counts> read_counts(const fs::path& path) {
    std::ifstream in(path);
    std::string first;
    if (!std::getline(in, first)) return std::nullopt;
    std::istringstream numbers(first);
    Counts c;
    long long open = 0, save = 0, to_open = 0, editing = 0, reaping = 0, checking = 0;
    if (!(numbers >> c.kills >> c.opens >> c.folder_reads >> c.opened_before >> c.opened_after >> c.saves >>
          c.fsck_runs >> c.forked >> open >> save >> to_open >> editing >> reaping >> checking)) {
        return std::nullopt;
    }
    c.open_time = std::chrono::microseconds(open);
    c.save_time = std::chrono::microseconds(save);
    c.spent = {std::chrono::microseconds(to_open), std::chrono::microseconds(editing),
               std::chrono::microseconds(reaping), std::chrono::microseconds(checking)};
    for (std::string line; std::getline(in, line);) c.failures.push_back(line);
    return c;
}

inline Counts run_loop(Options options) {
    const int lanes = std::clamp(options.lanes, 1, std::max(options.kills, 1));
    if (lanes == 1 || !options.exec_argv.empty()) return Loop(std::move(options)).run();

    std::vector<std::pair<pid_t, fs::path>> running;
    for (int lane = 0; lane < lanes; ++lane) {
        Options mine = options;
        mine.lanes = 1;
        mine.dir = options.dir / fmt::format("lane-{}", lane);
        mine.kills = options.kills / lanes + (lane < options.kills % lanes ? 1 : 0);
        mine.seed = options.seed + static_cast<unsigned>(lane);
        fs::create_directories(mine.dir);
        const fs::path counts = mine.dir / "counts";
        const pid_t pid = ::fork();
        if (pid == 0) {
            write_counts(counts, Loop(std::move(mine)).run());
            std::_Exit(0);
        }
        running.emplace_back(pid, counts);
    }
    Counts total;
    total.forked = true;
    for (std::size_t lane = 0; lane < running.size(); ++lane) {
        int status = 0;
        ::waitpid(running[lane].first, &status, 0);
        auto counts = read_counts(running[lane].second);
        if (!counts) {
            total.failures.push_back(fmt::format("lane {} ended (status {}) without its counts", lane, status));
            continue;
        }
        total.kills += counts->kills;
        total.opens += counts->opens;
        total.folder_reads += counts->folder_reads;
        total.opened_before += counts->opened_before;
        total.opened_after += counts->opened_after;
        total.saves += counts->saves;
        total.fsck_runs += counts->fsck_runs;
        total.open_time = std::max(total.open_time, counts->open_time);
        total.save_time = std::max(total.save_time, counts->save_time);
        total.spent.to_open += counts->spent.to_open;
        total.spent.editing += counts->spent.editing;
        total.spent.reaping += counts->spent.reaping;
        total.spent.checking += counts->spent.checking;
        for (std::string& failure : counts->failures) {
            total.failures.push_back(fmt::format("lane {}: {}", lane, std::move(failure)));
        }
    }
    return total;
}

}  // namespace tavik::test::save_kill
