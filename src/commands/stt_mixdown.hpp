#pragma once
// The sequence's mixed sound as one mono Opus file for transcription. The
// checks that decide whether there is anything to transcribe run on the
// flattened timeline and the file system before MLT is involved, so an
// empty or silent request fails fast and writes nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "taviklang/resolve/timeline.hpp"

namespace tavik::commands::stt_mixdown {

// One audible segment of the flattened sequence.
struct AudioPart {
    std::string path;
    double source_start = 0;
    double source_duration = 0;
    double timeline_start = 0;
    double timeline_duration = 0;
    double gain = 1.0;
    bool reverse = false;
};

// The heard segments (not muted, with audio channels, an existing file, a
// positive span and a keyframed or positive volume), by timeline start.
std::vector<AudioPart> collect_audible_parts(const taviklang::resolve::timeline::Timeline& timeline);

// The mixed range in seconds: the arguments clamped to 0..duration, or the
// "timeline is empty" refusal when nothing is left.
Result<std::pair<double, double>> mixdown_range(std::optional<double> start_secs, std::optional<double> end_secs,
                                                double duration);
bool any_part_overlaps(const std::vector<AudioPart>& parts, double start, double end);
// Frames [first, last) of the range at num/den frames per second, within
// the contract's `length` (none: no frames).
Result<std::pair<std::uint32_t, std::uint32_t>> mixdown_frames(double start, double end, std::uint32_t num,
                                                               std::uint32_t den, std::optional<std::uint32_t> length);

}  // namespace tavik::commands::stt_mixdown

namespace tavik::state {
class ProjectSession;
}
namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::stt_mixdown {

// A fresh UUID-named .opus path in the speech-to-text folder (the folder is
// made if needed; nothing at the path). Io "create stt temp dir failed: …".
Result<std::filesystem::path> new_scratch_opus_path();

// The command: the active sequence (or the range of it) mixed to mono Opus
// at 32 kbit/s in the speech-to-text folder; answers the file's path.
runtime::Task<Result<std::string>> mixdown_sequence_audio_for_stt(std::shared_ptr<state::ProjectSession> session,
                                                                  std::shared_ptr<mlt::MltRuntime> runtime,
                                                                  std::optional<double> start_secs,
                                                                  std::optional<double> end_secs);

// Binds mixdown_sequence_audio_for_stt.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::stt_mixdown
