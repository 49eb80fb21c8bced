#include "tavik-mlt/support/mlt_test_env.hpp"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "utils/text.hpp"

namespace tavik::mlt::test {

namespace {

// MLT closes its repository at exit and unloads every module with it, before
// the leak checker runs: allocations a module (and the libraries only it
// pulls in, such as SDL) keeps for the life of the process then show frames
// of no known library, and the suppressions of MLT's own process-lifetime
// state cannot match them. Marking the loaded modules never to be unloaded
// keeps their frames named; nothing else changes.
void keep_modules_loaded(const std::filesystem::path& repository) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(repository, error)) {
        if (entry.path().extension() != ".so") continue;
        if (void* handle = dlopen(entry.path().c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
    }
}

}  // namespace

const MltRuntime& real_runtime() {
    static const MltRuntime runtime = [] {
        setenv("MLT_DATA", TAVIK_MLT_DATA, 0);
        setenv("FREI0R_PATH", "/nonexistent", 0);
        // The module's GPU composite would switch on once its kernels have
        // compiled: these tests expect the CPU compositor's pixels, and the
        // GPU back end is tested in a program of its own.
        setenv("TAVIK_COMPOSITE_GPU", "0", 0);
        auto started = MltRuntime::initialize({std::nullopt, std::filesystem::path(TAVIK_MLT_REPOSITORY)});
        if (!started) {
            ADD_FAILURE() << started.error().message();
            std::abort();
        }
        keep_modules_loaded(TAVIK_MLT_REPOSITORY);
        return std::move(*started);
    }();
    return runtime;
}

const std::filesystem::path& media_dir() {
    // Kept alive past the static destructors, for the removal at exit.
    static const std::filesystem::path* dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavik-mlt-media-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(media_dir(), ignored);
        });
        return made;
    }();
    return *dir;
}

std::filesystem::path make_media(const std::string& name, const std::string& arguments) {
    static std::mutex mutex;
    static std::map<std::string, std::filesystem::path> made;
    std::lock_guard held(mutex);
    if (const auto found = made.find(name); found != made.end()) return found->second;
    const auto file = media_dir() / name;
    // Twice, under loaded CI runs, the folder was gone when ffmpeg wrote into
    // it (ffmpeg: "No such file or directory"); a folder made again costs
    // nothing, so a failed write is tried again in a folder made again.
    std::optional<std::string> ran;
    for (int attempt = 0; attempt < 3 && !ran; ++attempt) {
        std::error_code ignored;
        std::filesystem::create_directories(media_dir(), ignored);
        ran = tavik::test::shell_output("ffmpeg -nostdin -y -v error " + arguments + " " +
                                        tavik::test::shell_quote(file.string()) + " 2>&1");
    }
    EXPECT_TRUE(ran.has_value()) << "ffmpeg " << arguments;
    made.emplace(name, file);
    return file;
}

std::string ffprobe(const std::filesystem::path& file, const std::string& arguments) {
    const auto out = tavik::test::shell_output("ffprobe -v error " + arguments + " " +
                                               tavik::test::shell_quote(file.string()));
    EXPECT_TRUE(out.has_value()) << "ffprobe " << arguments;
    return std::string(utils::trim_ascii_space(out.value_or("")));
}

std::vector<ProbedPacket> ffprobe_video_packets(const std::filesystem::path& file) {
    std::istringstream lines(ffprobe(file, "-select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0"));
    std::vector<ProbedPacket> packets;
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        packets.push_back({static_cast<std::uint32_t>(std::llround(std::stod(line.substr(0, comma)) * 1000)),
                           line.find('K', comma) != std::string::npos});
    }
    return packets;
}

}  // namespace tavik::mlt::test
