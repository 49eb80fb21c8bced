#pragma once
// The generated project of the workspace benchmarks: 50 lanes of clips over
// 200 sources, so that opening and saving are measured on one shape.

#include <filesystem>
#include <fstream>
#include <string>

#include "types/clip/item.hpp"
#include "types/project.hpp"

namespace tavik_bench {

namespace fs = std::filesystem;
using tavik::types::Time;

constexpr int kSmall = 10000;
constexpr int kLarge = 50000;
constexpr int kSequences = 10;
constexpr int kTracksPerSequence = 5;
constexpr int kLanes = kSequences * kTracksPerSequence;
constexpr int kSources = 200;

inline tavik::utils::Uuid numbered(unsigned kind, unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-%04x-%012x", 0x8000 + kind, n);
    return *tavik::utils::Uuid::parse(text);
}

// `sequences` sequences of five lanes each share the clips evenly.
inline tavik::types::ProjectState generated_project(const fs::path& root, int clips, int sequences = kSequences) {
    tavik::types::ProjectState p;
    p.project_info.name = "Bench";
    for (int m = 0; m < kSources; ++m) {
        tavik::types::MediaItem item;
        item.id = numbered(1, m);
        item.file_name = "clip_" + std::to_string(m) + ".mov";
        item.file_path = (root / "footage" / item.file_name).string();
        item.media_info.duration = 60;
        item.media_info.width = 1920;
        item.media_info.height = 1080;
        item.media_info.fps = 25;
        item.media_info.codec_video = "h264";
        p.media_items.push_back(std::move(item));
    }
    const int per_lane = clips / (sequences * kTracksPerSequence);
    int clip_number = 0;
    for (int s = 0; s < sequences; ++s) {
        tavik::types::Sequence sequence;
        sequence.id = numbered(2, s);
        sequence.name = "Scene " + std::to_string(s);
        sequence.fps = 25;
        sequence.width = 1920;
        sequence.height = 1080;
        sequence.sample_rate = 48000;
        for (int t = 0; t < kTracksPerSequence; ++t) {
            tavik::types::Track track;
            track.id = numbered(3, s * kTracksPerSequence + t);
            track.name = "V" + std::to_string(t + 1);
            track.height = 60;
            for (int c = 0; c < per_lane; ++c, ++clip_number) {
                tavik::types::clip::Clip clip;
                clip.id = numbered(4, clip_number);
                clip.track_id = track.id;
                clip.media_ref = p.media_items[clip_number % kSources].id;
                clip.timeline_in = Time{c, 1};
                clip.timeline_out = Time{c + 1, 1};
                clip.source_in = Time{c % 50, 1};
                clip.source_out = Time{c % 50 + 1, 1};
                clip.speed = tavik::types::Static<double>{1};
                clip.opacity = tavik::types::Static<double>{1};
                clip.audio_volume = tavik::types::Static<double>{1};
                track.clips.emplace_back(std::move(clip));
            }
            sequence.tracks.push_back(std::move(track));
        }
        p.sequences.push_back(std::move(sequence));
    }
    p.active_sequence_id = p.sequences.front().id;
    return p;
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace tavik_bench
