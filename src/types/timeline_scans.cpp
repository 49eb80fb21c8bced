#include "types/timeline_scans.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "types/caption/text_scan.hpp"

namespace tavik::types {

std::optional<std::int64_t> frame_of(const Time& t, std::uint32_t fps_num,
                                     std::uint32_t fps_den) {
    const std::uint64_t d = std::uint64_t{t.den} * fps_den;
    if (d == 0) return std::nullopt;
    // |num × fps_num| < 2^95, so the sum stays far inside 128 bits.
    const __int128 n = static_cast<__int128>(t.num) * fps_num + static_cast<__int128>(d / 2);
    const auto divisor = static_cast<__int128>(d);
    __int128 q = n / divisor;
    if (n % divisor != 0 && n < 0) --q;  // floor, not truncation
    if (q < std::numeric_limits<std::int64_t>::min() ||
        q > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(q);
}

namespace {

// Folds one caption's span into the earliest start so far.
void consider(std::optional<std::int64_t>& earliest, const Time& start, const Time& end,
              std::uint32_t fps_num, std::uint32_t fps_den) {
    const auto first = frame_of(start, fps_num, fps_den);
    const auto last = frame_of(end, fps_num, fps_den);
    if (!first || !last || *last <= *first) return;
    if (!earliest || *first < *earliest) earliest = *first;
}

const caption::CaptionFile* active_caption_file(const Sequence& sequence) {
    if (!sequence.active_caption_document_id) return nullptr;
    const auto& docs = sequence.caption_documents;
    const auto doc = std::find_if(docs.begin(), docs.end(), [&](const auto& d) {
        return d.id == *sequence.active_caption_document_id;
    });
    if (doc == docs.end() || !doc->active_file_id) return nullptr;
    const auto file = std::find_if(doc->files.begin(), doc->files.end(),
                                   [&](const auto& f) { return f.id == *doc->active_file_id; });
    return file == doc->files.end() ? nullptr : &*file;
}

}  // namespace

std::optional<std::int64_t> earliest_caption_frame(const Sequence& sequence,
                                                   std::uint32_t fps_num,
                                                   std::uint32_t fps_den) {
    std::optional<std::int64_t> earliest;
    for (const Track& track : sequence.tracks) {
        if (track.track_type == TrackType::Audio || !track.is_visible) continue;
        for (const clip::ClipItem& item : track.clips) {
            if (const auto* c = item.get_if<clip::CaptionClip>()) {
                consider(earliest, c->timeline_in, c->timeline_out, fps_num, fps_den);
            }
        }
    }
    if (const caption::CaptionFile* file = active_caption_file(sequence)) {
        for (const auto& layer : file->layers) {
            if (!layer.visible) continue;
            for (const auto& cue : layer.cues) {
                if (!cue.is_dialogue || caption::trim_unicode_space(cue.text).empty()) continue;
                if (!(cue.end > cue.start)) continue;
                consider(earliest, cue.start, cue.end, fps_num, fps_den);
            }
        }
    }
    return earliest;
}

std::size_t count_media_uses(std::span<const Sequence> sequences, const utils::Uuid& media_id) {
    std::size_t count = 0;
    for (const Sequence& sequence : sequences) {
        for (const Track& track : sequence.tracks) {
            for (const clip::ClipItem& item : track.clips) {
                const auto* media = item.get_if<clip::Clip>();
                if (media != nullptr && media->media_ref == media_id) ++count;
            }
        }
    }
    return count;
}

std::vector<std::string> studio_media_keys(const StudioDocumentCatalogue* catalogue,
                                           const MediaKeyWalk& media_keys_of) {
    // The studio's own bookkeeping files travel with the project, not as media.
    static constexpr std::array<std::string_view, 3> kStorageFiles{
        ".tavik/storage/prompts.json", ".tavik/storage/tasks.json", ".tavik/storage/shots.json"};
    std::vector<std::string> keys;
    if (catalogue == nullptr) return keys;
    for (const std::string_view kind : {std::string_view("canvas-workspace"), std::string_view("canvas")}) {
        auto states = catalogue->document_states(kind);
        if (!states) continue;
        for (const nlohmann::json& state : *states) {
            for (std::string& key : media_keys_of(state)) {
                if (std::find(kStorageFiles.begin(), kStorageFiles.end(), key) == kStorageFiles.end()) {
                    keys.push_back(std::move(key));
                }
            }
        }
    }
    return keys;
}

}  // namespace tavik::types
