#pragma once
// What the MLT binding's benchmarks share: a scratch folder removed at exit,
// the MLT runtime on the build's repository (exported to the environment so
// `melt` run beside it finds the same services) and the 1080p25 profile.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/profile.hpp"

namespace tavik_bench {

// The path lives on the heap and is never destroyed: the clean-up at exit
// runs after the static objects made before it registered are gone.
inline const std::filesystem::path& mlt_work_dir() {
    static const std::filesystem::path* const dir = [] {
        auto* made = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                               ("tavik-mlt-bench-" + std::to_string(getpid())));
        std::filesystem::create_directories(*made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(mlt_work_dir(), ignored);
        });
        return made;
    }();
    return *dir;
}

inline const tavik::mlt::MltRuntime& mlt_runtime() {
    static const tavik::mlt::MltRuntime started = [] {
        setenv("MLT_DATA", TAVIK_MLT_DATA, 0);
        setenv("MLT_REPOSITORY", TAVIK_MLT_REPOSITORY, 0);
        setenv("FREI0R_PATH", "/nonexistent", 0);
        // The module's GL composite runs on Mesa's software rasteriser here,
        // and takes over once its kernels compiled; melt beside us composites
        // on the CPU (the peer environment), so we do too.
        setenv("TAVIK_COMPOSITE_GPU", "0", 0);
        auto made = tavik::mlt::MltRuntime::initialize({std::nullopt, std::filesystem::path(TAVIK_MLT_REPOSITORY)});
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().message().c_str());
            std::abort();
        }
        return std::move(*made);
    }();
    return started;
}

inline tavik::mlt::timeline::SequenceProfile profile_1080p() {
    tavik::mlt::timeline::SequenceProfile p;
    p.width = 1920;
    p.height = 1080;
    p.frame_rate_num = 25;
    p.frame_rate_den = 1;
    p.sample_aspect_num = 1;
    p.sample_aspect_den = 1;
    p.display_aspect_num = 16;
    p.display_aspect_den = 9;
    p.colorspace = 709;
    return p;
}

}  // namespace tavik_bench
