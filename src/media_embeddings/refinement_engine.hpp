#pragma once
// The reranking engine: its own Python 3.12 environment, installed strictly
// offline from the wheelhouse `media-refinement-engine` that ships among
// the application's resources. Every wheel is checked against the
// manifest's name, size and SHA-256 before `uv` runs, and `uv` then
// installs exactly those files, hash-locked, with no index, no build and no
// dependency resolution: nothing unverified is installed or executed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media_embeddings/error.hpp"
#include "media_embeddings/refinement_stop.hpp"
#include "runtime/runtime.hpp"

namespace tavik::media_embeddings::refinement_engine {

inline constexpr std::string_view ENGINE_FOLDER = "media-refinement-engine";
inline constexpr std::string_view SOURCE_SHA256 = "832db0699007f1be95a7e41ef12e88926b02ba836461e36a36372db2760c1a2e";
inline constexpr std::string_view PLATFORM = "linux-x86_64";
inline constexpr std::size_t kManifestLimit = 16384;
inline constexpr std::uint64_t kWheelhouseLimit = 268435456;
inline constexpr std::size_t kMaxWheels = 16;

struct Wheel {
    std::string filename;
    std::uint64_t bytes = 0;
    std::string sha256;
};

struct Manifest {
    std::string engine;
    std::string source_sha256;
    std::string build_profile;
    std::string platform;
    bool cpu_only = false;
    bool video_decoder = false;
    bool subprocess = false;
    std::vector<Wheel> files;
};

// The engine's lock text. Never handed to uv: its bytes are part of the
// reranker's scripts digest, so a changed lock makes a prepared engine stale.
std::string_view engine_lock();  // worker_refinement_engine.lock

// The hash-locked requirements of a checked wheelhouse: one line per wheel,
// its file URL and " --hash=sha256:" digest. Blocking.
Expected<std::string> requirements(const std::filesystem::path& engine_folder);
// The managed uv with "--no-config" and `args`, its output in
// engine-install.log; killed with its group when dropped before it exits.
// A stopped `stop` kills it too.
tavik::runtime::Task<Expected<void>> run(std::filesystem::path root, std::vector<std::string> args,
                                         std::shared_ptr<refinement_stop::Stop> stop = nullptr);
// A fresh environment from the managed Python, then the checked wheels.
tavik::runtime::Task<Expected<void>> install(std::filesystem::path root, std::filesystem::path engine_folder,
                                             std::shared_ptr<refinement_stop::Stop> stop = nullptr);

}  // namespace tavik::media_embeddings::refinement_engine
