#pragma once
// Numbered still frames (shot_0001.png … shot_0240.png) as one piece of
// footage: which given files belong to runs of consecutive frames on disk,
// and a run rendered once into a ProRes 422 HQ QuickTime movie in
// `_sequences` beside the frames. The movie is the cache: it is rendered
// again only when its first or last frame is newer than it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt::timeline {
struct TimelineSpec;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::media::image_sequence {

// The frame extensions, compared without regard to ASCII case.
bool is_frame_extension(std::string_view extension);

// The parts of a frame file name.
struct NumberedFrame {
    std::string prefix;     // the stem before its final digit run (may be empty)
    std::string extension;  // ASCII lower case: what names derived from the run use
    // The extension as the file spells it. Frame files are looked up and
    // read under this spelling: a case-sensitive file system holds
    // SHOT_0002.PNG, not SHOT_0002.png.
    std::string disk_extension;
    std::uint64_t number = 0;
    std::size_t width = 0;  // digits of the run, leading zeros counted

    friend bool operator==(const NumberedFrame&, const NumberedFrame&) = default;
};

// None for a path whose extension is not a frame extension (or not UTF-8),
// whose stem does not end in an ASCII digit, or whose digit run does not fit
// 64 bits.
std::optional<NumberedFrame> split_numbered(const std::filesystem::path& path);

// prefix + number padded to `width` + "." + the disk spelling of the
// extension: the file of that number.
std::string frame_name(const NumberedFrame& frame, std::uint64_t number);
// prefix + "%0{width}d." + the disk extension: the whole run, as MLT reads it.
std::string frame_pattern(const NumberedFrame& frame);

struct ImageSequenceCandidate {
    std::string first_path;
    std::uint32_t frame_count = 0;
    std::string display_name;  // shot_[0001-0240].png
    std::vector<std::string> member_paths;

    friend bool operator==(const ImageSequenceCandidate&, const ImageSequenceCandidate&) = default;
};

// One candidate per run of two or more frames on disk, in order of
// discovery; each run is probed on disk once, later paths of the same run
// only join its `member_paths`. Blocking (it looks at the disk).
std::vector<ImageSequenceCandidate> detect_sequences(const std::vector<std::string>& paths);

// `_sequences/{base}.{first}-{last}.{extension}.mov` beside the frames,
// the base being the prefix without trailing "-", "." and "_" (or
// "sequence"). A frame count of 0 counts as 1.
std::filesystem::path sequence_movie_path(const std::filesystem::path& first_path, const NumberedFrame& frame,
                                          std::uint32_t frame_count);

// Whether the movie must be rendered again: any of the three times cannot
// be read, or the movie is older than the first or the last frame.
bool is_stale(const std::filesystem::path& first_frame, const std::filesystem::path& last_frame,
              const std::filesystem::path& movie);

// Makes a render contract's frame size one the encoder takes: a side below
// 4 becomes 2, an odd side is rounded down to even; when either changed the
// display aspect follows the sample aspect over the new size (reduced), or
// the new size itself when the products leave 32 bits.
void fit_frame_size_to_encoder(mlt::timeline::TimelineSpec& spec);

// Renders the run into `movie`. The movie appears only complete: it is
// written beside its place under a temporary name and renamed over it.
// Blocking.
Result<void> render_sequence_movie(const mlt::MltRuntime& runtime, const std::filesystem::path& folder,
                                   const NumberedFrame& frame, std::uint32_t frame_count,
                                   const std::filesystem::path& movie, double fps);

// The commands.
runtime::Task<std::vector<ImageSequenceCandidate>> detect_image_sequences(std::vector<std::string> paths);
runtime::Task<Result<std::string>> materialize_image_sequence(std::shared_ptr<state::ProjectSession> session,
                                                              std::shared_ptr<mlt::MltRuntime> runtime,
                                                              std::string first_path, std::uint32_t frame_count);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::image_sequence

template <>
struct tavik::json::Codec<tavik::commands::media::image_sequence::ImageSequenceCandidate>
    : tavik::json::Record<tavik::commands::media::image_sequence::ImageSequenceCandidate, "ImageSequenceCandidate"> {
    using R = tavik::commands::media::image_sequence::ImageSequenceCandidate;
    static constexpr auto fields = std::tuple{
        field<"first_path">(&R::first_path),
        field<"frame_count">(&R::frame_count),
        field<"display_name">(&R::display_name),
        field<"member_paths">(&R::member_paths),
    };
};

// Compiled once, in image_sequence.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::image_sequence::ImageSequenceCandidate);
