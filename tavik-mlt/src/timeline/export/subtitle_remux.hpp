#pragma once
// Adds a subtitle stream to a finished export: the file's streams are
// copied packet for packet into a temporary beside it together with the
// cues (mov_text in MP4 and MOV, SubRip in Matroska), and the temporary
// replaces the file. MLT's avformat consumer writes no subtitle stream.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/export/options.hpp"

namespace tavik::mlt::timeline::subtitle_remux {

// The container can carry the subtitle stream.
std::expected<void, MltError> check_container(std::string_view container);

// Cue frames count from the graph's start; the file starts at `first_frame`.
std::expected<void, MltError> add_subtitle_stream(const std::filesystem::path& path,
                                                  const ExportOptions& options,
                                                  const EmbeddedSubtitleTrack& track,
                                                  std::uint32_t first_frame,
                                                  std::uint32_t frame_rate_num,
                                                  std::uint32_t frame_rate_den);

}  // namespace tavik::mlt::timeline::subtitle_remux
