// Where anchored moments play on a sequence: the source time of a clip at a
// timeline time and back, the clip under a graphic, and the timing of the
// words of a caption cue.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <variant>

#include "graphic_anchor.hpp"
#include "graphic_document_text.hpp"
#include "types/caption/cue.hpp"
#include "types/clip/media.hpp"
#include "types/sequence.hpp"

namespace tavik::graphic_anchor {

namespace {

using types::Sequence;
using types::caption::CaptionCue;
using types::clip::Clip;

double secs_of(const types::Time& t) { return t.to_seconds(); }

double rate_of(const Clip& clip) {
    const auto* fixed = std::get_if<types::Static<double>>(&clip.speed);
    return fixed != nullptr && fixed->value > 0 ? fixed->value : 1.0;
}

// The timeline time of source moment `s` in the clip, inside or not.
double on_timeline(const Clip& clip, double s) {
    const double w = clip.reverse ? secs_of(clip.source_out) - s : s - secs_of(clip.source_in);
    return secs_of(clip.timeline_in) + w / rate_of(clip);
}

bool plays_at(const Clip& clip, double t) { return secs_of(clip.timeline_in) <= t && t < secs_of(clip.timeline_out); }

struct Listed {
    const Clip* clip;
    std::size_t track;
};

// The enabled media clips of every track, in track and clip order.
std::vector<Listed> enabled_media_clips(const Sequence& sequence) {
    std::vector<Listed> out;
    for (std::size_t i = 0; i < sequence.tracks.size(); ++i) {
        for (const auto& item : sequence.tracks[i].clips) {
            const Clip* clip = item.get_if<Clip>();
            if (clip != nullptr && clip->is_enabled) out.push_back({clip, i});
        }
    }
    return out;
}

// The cue with that id in any caption document of the sequence.
const CaptionCue* find_cue(const Sequence& sequence, const utils::Uuid& id) {
    for (const auto& document : sequence.caption_documents) {
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) {
                for (const auto& cue : layer.cues) {
                    if (cue.id == id) return &cue;
                }
            }
        }
    }
    return nullptr;
}

// The text as it is spoken: line breaks as blanks, override blocks gone.
std::string cleaned_cue_text(std::string_view raw) {
    std::string text(raw);
    for (const std::string_view from : {std::string_view("\\N"), std::string_view("\\n")}) {
        std::string next;
        next.reserve(text.size());
        std::size_t at = 0;
        while (true) {
            const std::size_t found = text.find(from, at);
            if (found == std::string::npos) break;
            next.append(text, at, found - at);
            next.push_back(' ');
            at = found + from.size();
        }
        next.append(text, at, std::string::npos);
        text = std::move(next);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t depth = 0;
    for (const char c : text) {
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth > 0) --depth;
        } else if (depth == 0) {
            out.push_back(c);
        }
    }
    return out;
}

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Byte offsets of the words of `text`, split at Unicode white space.
std::vector<std::size_t> word_offsets(std::string_view text) {
    using graphic_document::text::leading_unicode_space;
    std::vector<std::size_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t blank = leading_unicode_space(text.substr(i));
        if (blank > 0) {
            i += blank;
            continue;
        }
        out.push_back(i);
        while (i < text.size() && leading_unicode_space(text.substr(i)) == 0) {
            i += std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
        }
    }
    return out;
}

}  // namespace

std::optional<double> source_at(const Clip& clip, double t) {
    if (!plays_at(clip, t)) return std::nullopt;
    const double s = (t - secs_of(clip.timeline_in)) * rate_of(clip);
    return clip.reverse ? secs_of(clip.source_out) - s : secs_of(clip.source_in) + s;
}

std::optional<double> source_on_timeline(const Sequence& sequence, const utils::Uuid& clip_id, double s) {
    const std::vector<Listed> listed = enabled_media_clips(sequence);
    const Listed* anchored = nullptr;
    for (const Listed& entry : listed) {
        if (entry.clip->id == clip_id) {
            anchored = &entry;
            break;
        }
    }
    if (anchored == nullptr) return std::nullopt;
    if (const double t = on_timeline(*anchored->clip, s); plays_at(*anchored->clip, t)) return t;

    const double home = secs_of(anchored->clip->timeline_in);
    const auto nearest_piece = [&](bool same_track) -> std::optional<double> {
        std::optional<double> best;
        double best_distance = 0;
        for (const Listed& entry : listed) {
            if (entry.clip->media_ref != anchored->clip->media_ref) continue;
            if (same_track && entry.track != anchored->track) continue;
            const double t = on_timeline(*entry.clip, s);
            if (!plays_at(*entry.clip, t)) continue;
            const double distance = std::abs(secs_of(entry.clip->timeline_in) - home);
            if (!best || distance < best_distance) {
                best = t;
                best_distance = distance;
            }
        }
        return best;
    };
    if (auto t = nearest_piece(true)) return t;
    return nearest_piece(false);
}

const Clip* clip_under(const Sequence& sequence, const Clip& graphic, double t) {
    const auto& tracks = sequence.tracks;
    std::size_t own = tracks.size();
    for (std::size_t i = 0; i < tracks.size() && own == tracks.size(); ++i) {
        for (const auto& item : tracks[i].clips) {
            const Clip* clip = item.get_if<Clip>();
            if (clip != nullptr && clip->id == graphic.id) {
                own = i;
                break;
            }
        }
    }
    if (own == tracks.size()) return nullptr;

    const auto search = [&](std::size_t i) -> const Clip* {
        const types::Track& track = tracks[i];
        if (track.track_type != types::TrackType::Video || !track.is_visible) return nullptr;
        for (const auto& item : track.clips) {
            const Clip* clip = item.get_if<Clip>();
            if (clip != nullptr && clip->is_enabled && clip->media_ref != graphic.media_ref && plays_at(*clip, t)) {
                return clip;
            }
        }
        return nullptr;
    };
    for (std::size_t i = own; i-- > 0;) {
        if (const Clip* found = search(i)) return found;
    }
    for (std::size_t i = own + 1; i < tracks.size(); ++i) {
        if (const Clip* found = search(i)) return found;
    }
    return nullptr;
}

std::vector<double> word_times(const CaptionCue& cue) {
    const std::string text = cleaned_cue_text(cue.text);
    const double start = secs_of(cue.start);
    const double duration = std::max(secs_of(cue.end) - start, 0.0);
    const double length = static_cast<double>(std::max<std::size_t>(text.size(), 1));
    std::vector<double> out;
    for (const std::size_t offset : word_offsets(text)) {
        out.push_back(start + duration * static_cast<double>(offset) / length);
    }
    return out;
}

std::optional<double> Anchor::timeline_secs(const Sequence& sequence) const {
    if (kind == Kind::Clip) return source_on_timeline(sequence, id, source_secs);
    const CaptionCue* cue = find_cue(sequence, id);
    if (cue == nullptr) return std::nullopt;
    const std::vector<double> times = word_times(*cue);
    if (word_index >= times.size()) return std::nullopt;
    return times[static_cast<std::size_t>(word_index)];
}

std::optional<Anchor> anchor_at(const Sequence& sequence, const Clip& graphic, bool word, double t) {
    if (!word) {
        const Clip* under = clip_under(sequence, graphic, t);
        if (under == nullptr) return std::nullopt;
        const auto source = source_at(*under, t);
        if (!source) return std::nullopt;
        return Anchor{Anchor::Kind::Clip, under->id, std::round(*source * 1000.0) / 1000.0, 0};
    }
    for (const auto& document : sequence.caption_documents) {
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) {
                for (const auto& cue : layer.cues) {
                    if (!(secs_of(cue.start) <= t && t < secs_of(cue.end))) continue;
                    const std::vector<double> times = word_times(cue);
                    std::optional<std::uint64_t> index;
                    for (std::size_t i = 0; i < times.size(); ++i) {
                        if (times[i] <= t + 1e-9) index = i;
                    }
                    if (!index) return std::nullopt;
                    return Anchor{Anchor::Kind::Word, cue.id, 0, *index};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace tavik::graphic_anchor
