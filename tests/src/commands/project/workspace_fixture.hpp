#pragma once
// Small projects for the workspace rendering and writer tests: a few
// sequences of a few clips over a few sources, and a second version of the
// same project in which one sequence was edited, one removed, one added and
// a source imported.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "types/clip/item.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::testing {

namespace fs = std::filesystem;

inline utils::Uuid numbered_id(unsigned kind, unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-%04x-%012x", 0x8000 + kind, n);
    return *utils::Uuid::parse(text);
}

inline types::MediaItem source_item(const fs::path& root, unsigned n) {
    types::MediaItem item;
    item.id = numbered_id(1, n);
    item.file_name = "clip_" + std::to_string(n) + ".mov";
    item.file_path = (root / "footage" / item.file_name).string();
    item.media_info.duration = 60;
    item.media_info.width = 1920;
    item.media_info.height = 1080;
    item.media_info.fps = 25;
    return item;
}

inline types::Sequence numbered_sequence(unsigned n, int clips, const std::vector<types::MediaItem>& sources) {
    types::Sequence sequence;
    sequence.id = numbered_id(2, n);
    sequence.name = "Scene " + std::to_string(n);
    sequence.fps = 25;
    sequence.width = 1920;
    sequence.height = 1080;
    sequence.sample_rate = 48000;
    types::Track track;
    track.id = numbered_id(3, n);
    track.name = "V1";
    track.height = 60;
    for (int c = 0; c < clips; ++c) {
        types::clip::Clip clip;
        clip.id = numbered_id(4, n * 1000 + static_cast<unsigned>(c));
        clip.track_id = track.id;
        clip.media_ref = sources[static_cast<std::size_t>(c) % sources.size()].id;
        clip.timeline_in = types::Time{c, 1};
        clip.timeline_out = types::Time{c + 1, 1};
        clip.source_in = types::Time{0, 1};
        clip.source_out = types::Time{1, 1};
        clip.speed = types::Static<double>{1};
        clip.opacity = types::Static<double>{1};
        clip.audio_volume = types::Static<double>{1};
        track.clips.emplace_back(std::move(clip));
    }
    sequence.tracks.push_back(std::move(track));
    return sequence;
}

// Sequences 0, 1 and 2 over sources 0 to 2.
inline types::ProjectState first_version(const fs::path& root) {
    types::ProjectState p;
    p.project_info.name = "Film";
    p.project_info.file_path = (root / ".tavik" / "project.tavik").string();
    for (unsigned m = 0; m < 3; ++m) p.media_items.push_back(source_item(root, m));
    for (unsigned s = 0; s < 3; ++s) p.sequences.push_back(numbered_sequence(s, 4, p.media_items));
    p.active_sequence_id = p.sequences.front().id;
    return p;
}

// Sequence 0 has more clips, 2 is gone, 3 is new, source 3 was imported.
inline types::ProjectState second_version(const fs::path& root) {
    types::ProjectState p = first_version(root);
    p.media_items.push_back(source_item(root, 3));
    p.sequences[0] = numbered_sequence(0, 6, p.media_items);
    p.sequences.erase(p.sequences.begin() + 2);
    p.sequences.push_back(numbered_sequence(3, 2, p.media_items));
    return p;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace tavik::commands::project::testing
