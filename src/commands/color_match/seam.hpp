#pragma once
// The AI studio's seam colour match of a generated video: after a clip was
// generated between a start frame and an end frame, its colours are pulled
// towards both seams (the fit and the render are seam_render's). Only the
// project's own AI studio media are taken as inputs; the render works on
// copies in a private folder outside the project, without the project's
// locks, and only the finished clip lands in the results folder, named by
// its inputs so the same inputs are never rendered twice.
//
//   match_generated_video_seams(session, runtime, video, start, end, root, provenance)
//   // -> ".../.tavik/ai-studio/media/results/seam-<16 hex>.mp4", or `video` as sent

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ai_studio/ai_studio_provenance.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::color_match::seam {

inline constexpr const char* kSeamProjectChanged = "project changed while matching generation colour";
inline constexpr const char* kSeamInputsNotCaptured = "seam inputs must be captured project media";
inline constexpr const char* kSeamKeyVersion = "seam-curves-v2";

// What the key of one input is made of.
struct SeamKeyInput {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::int64_t modified_secs = 0;
    std::uint32_t modified_nanos = 0;
};

// SipHash-1-3 (zero key) over the version tag and 0xFF, then per input its
// path's bytes and 0xFF, its size (u64), modification seconds (i64) and
// nanoseconds (u32), numbers little-endian.
std::uint64_t input_key(std::span<const SeamKeyInput> inputs);

// "seam-" + the key as 16 lower-case hexadecimal digits + ".mp4".
std::string seam_file_name(std::uint64_t key);

// The canonical source video, start frame and end frame when each is a
// regular file inside the canonical `media` folder, with their key
// metadata. Io when a path cannot be canonicalised or read,
// EditRejected kSeamInputsNotCaptured otherwise. Blocking.
Result<std::array<SeamKeyInput, 3>> captured_seam_inputs(const std::filesystem::path& media,
                                                         const std::array<std::string, 3>& given);

runtime::Task<Result<std::string>> match_generated_video_seams(
    std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::string source_path, std::string start_frame_path, std::string end_frame_path,
    std::string expected_project_root, std::optional<ai_studio_provenance::GenerationProvenance> provenance);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::color_match::seam
