#pragma once
// Building runtime cache trees for tests: roots, frame leaves, graphic runs
// with chosen ages, and file locks held by a second process (flock(1)).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime_cache/location.hpp"
#include "runtime_cache/sweep.hpp"

extern char** environ;

namespace tavik::runtime_cache::testing {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kGiB = 1ull << 30;

inline void write_file(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of `bytes` logical bytes that takes no room (sizes are what the
// cache counts).
inline void sparse_file(const fs::path& file, std::uint64_t bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).flush();
    fs::resize_file(file, bytes);
}

// Sets a file's modification time `seconds` into the past.
inline void age(const fs::path& file, std::int64_t seconds) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
    fs::last_write_time(file, when);
}

// Sets a file's modification time to `epoch_seconds`.
inline void set_mtime(const fs::path& file, std::int64_t epoch_seconds) {
    struct timespec times[2] = {{epoch_seconds, 0}, {epoch_seconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

inline std::string hex_name(char digit, std::size_t length) { return std::string(length, digit); }

// A claimed root with its marker (no probe, so no volume checks).
inline fs::path make_root(const fs::path& root) {
    fs::create_directories(root / "frames");
    fs::create_directories(root / "graphics");
    write_file(root / kRootMarkerName, kRootMarkerContent);
    return root;
}

inline fs::path make_leaf(const fs::path& root, const std::string& version = "1.0.0") {
    const fs::path leaf = root / "frames" / version / "frames-v3";
    write_file(leaf / kLeafMarkerName, kLeafMarkerContent);
    return leaf;
}

// A frame file of `bytes` last written `seconds_ago`.
inline fs::path make_frame(const fs::path& leaf, char digit, std::uint64_t bytes, std::int64_t seconds_ago) {
    const fs::path file = leaf / (hex_name(digit, 64) + ".sbgra");
    sparse_file(file, bytes);
    age(file, seconds_ago);
    return file;
}

// A marked, complete run with one frame of `bytes`, last used `seconds_ago`.
inline fs::path make_run(const fs::path& graphics, const std::string& name, std::uint64_t bytes,
                         std::int64_t seconds_ago) {
    const fs::path run = graphics / name;
    write_file(run / kRunMarkerName, kRunMarkerContent);
    sparse_file(run / "f_00000.png", bytes);
    write_file(run / "complete", "");
    for (const char* file : {kRunMarkerName.data(), "f_00000.png", "complete"}) age(run / file, seconds_ago);
    return run;
}

// A lock on `file` held by a flock(1) process until destroyed.
class HeldByOtherProcess {
public:
    // `mode` is "-x" (exclusive) or "-s" (shared).
    HeldByOtherProcess(const fs::path& file, const char* mode = "-x") {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> argv{"flock", mode, file.string(), "sh", "-c", "echo held; read line"};
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, "flock", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        char buffer[8] = {};
        held_ = pid_ > 0 && ::read(out[0], buffer, 5) == 5 && std::string_view(buffer, 5) == "held\n";
        ::close(out[0]);
    }
    ~HeldByOtherProcess() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    HeldByOtherProcess(const HeldByOtherProcess&) = delete;
    HeldByOtherProcess& operator=(const HeldByOtherProcess&) = delete;

    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool held_ = false;
};

// Legacy folders inside a test folder, with a process list that shows no
// other instance.
inline LegacyFolders quiet_legacy(const fs::path& base) {
    return LegacyFolders{base / "tavik_graphics_bake", base / "tavik_mlt_frame_cache", "/bin/true"};
}

}  // namespace tavik::runtime_cache::testing
