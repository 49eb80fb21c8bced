#include "commands/agent_tools/tools_av_link.hpp"

#include <cctype>
#include <limits>
#include <vector>

#include "utils/text.hpp"

namespace tavik::commands::agent_tools::tools_av_link {

std::optional<std::uint32_t> lane_number(std::string_view name, char letter) {
    const std::string_view trimmed = utils::trim_unicode_space(name);
    if (trimmed.empty()) return std::nullopt;
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if (lower(trimmed.front()) != lower(letter)) return std::nullopt;
    std::string_view digits = utils::trim_unicode_space(trimmed.substr(1));
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<utils::Uuid> corresponding_audio_track(const types::Sequence& sequence,
                                                     const types::Track& video_track) {
    std::vector<const types::Track*> audio;
    std::optional<std::size_t> position;
    std::size_t videos = 0;
    for (const types::Track& track : sequence.tracks) {
        if (track.track_type == types::TrackType::Audio) audio.push_back(&track);
        if (track.track_type == types::TrackType::Video) {
            if (!position && track.id == video_track.id) position = videos;
            ++videos;
        }
    }
    if (const auto lane = lane_number(video_track.name, 'V')) {
        for (const types::Track* track : audio) {
            if (lane_number(track->name, 'A') == lane) return track->id;
        }
    }
    if (position && *position < audio.size()) return audio[*position]->id;
    return std::nullopt;
}

}  // namespace tavik::commands::agent_tools::tools_av_link
