// Structures that contradict themselves: markers without labels, duplicate
// ids, link groups of one, multicam cuts and angles, caption blocks, and
// sequences that contain themselves.
#include <unordered_map>
#include <unordered_set>

#include "taviklang/linter/checks.hpp"
#include "taviklang/linter/overlap.hpp"
#include "taviklang/linter/rules.hpp"

namespace taviklang::linter {
namespace {

const ast::AngleBlock* find_angle(const ast::MulticamBlock& multicam, std::string_view name) {
    for (const ast::AngleBlock& angle : multicam.angles) {
        if (angle.name == name) return &angle;
    }
    return nullptr;
}

constexpr Rule<ast::MulticamBlock> kMulticamRules[] = {
    {"cut angle", Severity::Error, "Multicam '{}': cut references undefined angle '{}'",
     [](const ast::MulticamBlock& m, Hits& h) {
         for (const ast::CutEntry& cut : m.cuts) {
             if (!find_angle(m, cut.angle)) h.add(m.name, cut.angle);
         }
     }},
    {"default angle", Severity::Error, "Multicam '{}': default_angle references undefined angle '{}'",
     [](const ast::MulticamBlock& m, Hits& h) {
         if (m.default_angle && !find_angle(m, *m.default_angle)) h.add(m.name, *m.default_angle);
     }},
    {"audio angle", Severity::Error, "Multicam '{}': audio references undefined angle '{}'",
     [](const ast::MulticamBlock& m, Hits& h) {
         if (m.audio && !find_angle(m, *m.audio)) h.add(m.name, *m.audio);
     }},
    {"cut within available range", Severity::Warning,
     "Multicam '{}': cut [{:.1}s\u2013{:.1}s] uses angle '{}' outside its available range [{:.1}s\u2013{:.1}s]",
     [](const ast::MulticamBlock& m, Hits& h) {
         for (const ast::CutEntry& cut : m.cuts) {
             const ast::AngleBlock* angle = find_angle(m, cut.angle);
             if (!angle || !angle->available_range) continue;
             const double in = seconds(angle->available_range->in);
             const double out = seconds(angle->available_range->out);
             if (seconds(cut.start) < in || seconds(cut.end) > out) {
                 h.add(m.name, seconds(cut.start), seconds(cut.end), cut.angle, in, out);
             }
         }
     }},
    {"cut overlap", Severity::Warning, "Multicam '{}': cuts [{:.1}s\u2013{:.1}s] and [{:.1}s\u2013{:.1}s] overlap",
     [](const ast::MulticamBlock& m, Hits& h) {
         std::vector<Interval> cuts;
         cuts.reserve(m.cuts.size());
         for (const ast::CutEntry& cut : m.cuts) cuts.push_back({seconds(cut.start), seconds(cut.end)});
         for (const auto& [i, j] : overlapping_pairs(cuts)) {
             h.add(m.name, cuts[i].start, cuts[i].end, cuts[j].start, cuts[j].end);
         }
     }},
};

constexpr Rule<ast::CaptionBlock> kCaptionBlockRules[] = {
    {"sidecar format", Severity::Warning, "Caption with output: sidecar should specify format (srt or webvtt)",
     [](const ast::CaptionBlock& c, Hits& h) {
         if (c.output == ast::CaptionOutput::Sidecar && !c.format) h.add();
     }},
    {"entry overlap", Severity::Warning, "Caption entries [{:.1}s\u2013{:.1}s] and [{:.1}s\u2013{:.1}s] overlap",
     [](const ast::CaptionBlock& c, Hits& h) {
         std::vector<Interval> entries;
         entries.reserve(c.entries.size());
         for (const ast::CaptionEntry& e : c.entries) entries.push_back({seconds(e.start), seconds(e.end)});
         for (const auto& [i, j] : overlapping_pairs(entries)) {
             h.add(entries[i].start, entries[i].end, entries[j].start, entries[j].end);
         }
     }},
};

}  // namespace

void check_marker(const ast::TavikFile& file, Diagnostics& out) {
    for (const ast::TrackBlock& track : file.tracks) {
        for (const ast::TrackItem& item : track.items) {
            const auto* marker = std::get_if<ast::MarkerNode>(&item.item);
            if (marker && marker->label.empty()) {
                out.push_back({std::nullopt,
                               message("Track '{}': marker at {:.1}s has empty label",
                                       {track_label(track), seconds(marker->at)}),
                               Severity::Error});
            }
        }
    }
}

void check_clip_ids(const ast::TavikFile& file, Diagnostics& out) {
    std::unordered_map<std::string_view, std::size_t> seen;
    for_each_clip_of_all(file, [&](const ast::TrackBlock&, const ast::ClipNode& clip) {
        if (clip.id && ++seen[*clip.id] == 2) {
            out.push_back({std::nullopt, message("Duplicate clip id: \"{}\"", {*clip.id}), Severity::Error});
        }
    });
}

// Warnings come in the order each link value was first met, so the list is
// the same on every run.
void check_link_groups(const ast::TavikFile& file, Diagnostics& out) {
    std::unordered_map<std::string_view, std::size_t> counts;
    std::vector<std::string_view> first_met;
    for_each_clip_of_all(file, [&](const ast::TrackBlock&, const ast::ClipNode& clip) {
        if (!clip.link) return;
        if (++counts[*clip.link] == 1) first_met.push_back(*clip.link);
    });
    for (const std::string_view link : first_met) {
        if (counts[link] == 1) {
            out.push_back({std::nullopt, message("Link group \"{}\" has only one member", {link}), Severity::Warning});
        }
    }
}

void check_multicam_angles(const ast::TavikFile& file, Diagnostics& out) {
    for (const ast::MulticamBlock& multicam : file.multicams) apply_rules(kMulticamRules, multicam, out);
}

void check_caption_metadata(const ast::TavikFile& file, Diagnostics& out) {
    for (const ast::CaptionBlock& caption : file.captions) apply_rules(kCaptionBlockRules, caption, out);
    // Every later use of a name already met counts: three uses give two.
    std::unordered_set<std::string_view> names;
    for (const ast::CaptionBlock& caption : file.captions) {
        if (caption.name && !names.insert(*caption.name).second) {
            out.push_back({std::nullopt, message("Duplicate caption name: \"{}\"", {*caption.name}), Severity::Warning});
        }
    }
}

// One error at most: the first sequence, in document order, that can reach
// itself through the clips of its tracks.
void check_sequence_circular(const ast::TavikFile& file, Diagnostics& out) {
    std::unordered_map<std::string_view, const ast::SequenceBlock*> first_sequence;
    for (const ast::SequenceBlock& sequence : file.sequences) first_sequence.try_emplace(sequence.name, &sequence);
    std::vector<std::string_view> stack;
    std::unordered_set<std::string_view> visited;
    for (const ast::SequenceBlock& start : file.sequences) {
        stack.assign(1, start.name);
        visited.clear();
        visited.insert(start.name);
        while (!stack.empty()) {
            const std::string_view name = stack.back();
            stack.pop_back();
            const auto found = first_sequence.find(name);
            if (found == first_sequence.end()) continue;
            for (const ast::TrackBlock& track : found->second->tracks) {
                for (const ast::TrackItem& item : track.items) {
                    const auto* clip = std::get_if<ast::ClipNode>(&item.item);
                    if (!clip || !first_sequence.contains(clip->asset)) continue;
                    if (clip->asset == start.name) {
                        out.push_back({std::nullopt,
                                       message("Sequence '{}': circular reference detected", {start.name}),
                                       Severity::Error});
                        return;
                    }
                    if (visited.insert(clip->asset).second) stack.push_back(clip->asset);
                }
            }
        }
    }
}

}  // namespace taviklang::linter
