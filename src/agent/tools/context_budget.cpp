#include "agent/tools/context_budget.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "bridge/project_to_ast.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/clip/special.hpp"

namespace tavik::commands::agent_tools::context_budget {

namespace {

TavikError budget_conversion_error(const auto& error) {
    return error_kind::ProjectCorrupted{"Bridge conversion error: " + error.display()};
}

bool budget_fits(const std::string& text, std::size_t budget) { return text.size() <= budget; }

const utils::Uuid* nested_target(const types::clip::ClipItem& item) {
    if (const auto* nested = item.get_if<types::clip::NestedClip>()) return &nested->sequence_ref;
    return nullptr;
}

bool has_sequence(const types::ProjectState& view, const utils::Uuid& id) {
    return std::any_of(view.sequences.begin(), view.sequences.end(),
                       [&id](const types::Sequence& s) { return s.id == id; });
}

// Nested clips whose sequence the project lacks go; nothing else changes.
void drop_dangling_nested(const types::ProjectState& view, types::Sequence& sequence) {
    for (types::Track& track : sequence.tracks) {
        std::erase_if(track.clips, [&view](const types::clip::ClipItem& item) {
            const utils::Uuid* target = nested_target(item);
            return target != nullptr && !has_sequence(view, *target);
        });
    }
}

types::ProjectState outer_only(const types::ProjectState& view) {
    types::ProjectState bare;
    bare.project_info = view.project_info;
    bare.media_folders = view.media_folders;
    bare.project_settings = view.project_settings;
    return bare;
}

std::string budget_header_tail() { return std::string(".\n// ") + std::string(kReadingHint); }

std::size_t clip_count(const types::Sequence& sequence) {
    std::size_t count = 0;
    for (const types::Track& track : sequence.tracks) count += track.clips.size();
    return count;
}

double distance_from(double focus, double start, double end) {
    if (focus < start) return start - focus;
    if (focus > end) return focus - end;
    return 0;
}

struct Candidate {
    ClipKey key;
    double distance = 0;
    double start = 0;
};

}  // namespace

Result<std::string> project_source(const types::ProjectState& view) {
    auto file = bridge::project_to_ast_inner(view, true, false);
    if (!file) return std::unexpected(budget_conversion_error(file.error()));
    return taviklang::printer::print(*file);
}

Result<std::string> print_reduced_project(const types::ProjectState& project) {
    auto file = bridge::project_to_ast_for_legacy_save(project);
    if (!file) return std::unexpected(budget_conversion_error(file.error()));
    return taviklang::printer::print(*file);
}

std::string header_sequence_name(std::string_view name) {
    std::string out;
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < name.size() && characters < 80) {
        const auto lead = static_cast<unsigned char>(name[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (i + length > name.size()) length = 1;
        std::uint32_t code = lead;
        if (length == 2) code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
        if (code == '"') {
            out += '\'';
        } else if (code < 32 || (code >= 127 && code <= 159)) {
            out += ' ';
        } else {
            out.append(name.substr(i, length));
        }
        i += length;
        ++characters;
    }
    return out;
}

Reduced reduce(const types::ProjectState& view, std::size_t sequence_index, const std::optional<Window>& window,
               const std::optional<std::set<ClipKey>>& keys, bool keep_captions) {
    Reduced reduced;
    const types::Sequence& chosen = view.sequences.at(sequence_index);
    types::Sequence filtered = chosen;
    reduced.sequence_id = chosen.id;
    reduced.sequence_name = chosen.name;
    reduced.clips_total = clip_count(chosen);
    for (std::size_t t = 0; t < filtered.tracks.size(); ++t) {
        auto& clips = filtered.tracks[t].clips;
        std::vector<types::clip::ClipItem> kept;
        for (std::size_t c = 0; c < clips.size(); ++c) {
            const types::clip::ClipItem& item = clips[c];
            if (window && (item.timeline_in().to_seconds() > window->end ||
                           item.timeline_out().to_seconds() < window->start)) {
                continue;
            }
            if (keys && !keys->contains(ClipKey{t, c})) continue;
            if (const utils::Uuid* target = nested_target(item); target != nullptr && !has_sequence(view, *target)) {
                continue;
            }
            kept.push_back(std::move(clips[c]));
        }
        clips = std::move(kept);
    }
    if (!keep_captions) {
        reduced.captions_omitted = filtered.caption_documents.size();
        filtered.caption_documents.clear();
        filtered.active_caption_document_id.reset();
    }
    reduced.clips_shown = clip_count(filtered);

    // Sequences the kept nested clips reach, breadth first.
    std::set<utils::Uuid> reached{chosen.id};
    std::deque<const types::Sequence*> pending{&filtered};
    while (!pending.empty()) {
        const types::Sequence* sequence = pending.front();
        pending.pop_front();
        for (const types::Track& track : sequence->tracks) {
            for (const types::clip::ClipItem& item : track.clips) {
                const utils::Uuid* target = nested_target(item);
                if (target == nullptr || reached.contains(*target)) continue;
                for (const types::Sequence& other : view.sequences) {
                    if (other.id != *target) continue;
                    reached.insert(other.id);
                    pending.push_back(&other);
                    break;
                }
            }
        }
    }

    types::ProjectState& out = reduced.project;
    out.project_info = view.project_info;
    out.media_folders = view.media_folders;
    out.project_settings = view.project_settings;
    out.active_sequence_id = chosen.id;
    for (std::size_t s = 0; s < view.sequences.size(); ++s) {
        if (s == sequence_index) {
            out.sequences.push_back(std::move(filtered));
        } else if (reached.contains(view.sequences[s].id)) {
            types::Sequence copy = view.sequences[s];
            drop_dangling_nested(view, copy);
            out.sequences.push_back(std::move(copy));
        }
    }
    std::set<utils::Uuid> used;
    for (const types::Sequence& sequence : out.sequences) {
        for (const types::Track& track : sequence.tracks) {
            for (const types::clip::ClipItem& item : track.clips) {
                if (const auto* clip = item.get_if<types::clip::Clip>()) used.insert(clip->media_ref);
            }
        }
    }
    for (const types::MediaItem& item : view.media_items) {
        if (used.contains(item.id)) out.media_items.push_back(item);
    }
    return reduced;
}

Result<std::string> render_reduced(const Reduced& reduced, std::size_t media_count, std::size_t sequence_count,
                                   const std::optional<Window>& window) {
    std::string clips = fmt::format("{} of {} active clips", reduced.clips_shown, reduced.clips_total);
    if (window) {
        clips += fmt::format(" within {:.1f}s-{:.1f}s (focus {:.1f}s)", window->start, window->end, window->focus);
    }
    const std::string captions =
        reduced.captions_omitted > 0 ? fmt::format("; {} active caption documents omitted", reduced.captions_omitted)
                                     : std::string();
    const std::size_t assets_kept = reduced.project.media_items.size();
    const std::size_t sequences_kept = reduced.project.sequences.size();
    std::string text = "// context budget: showing sequence \"" + header_sequence_name(reduced.sequence_name) +
                       "\" \u2014 " + clips +
                       fmt::format("; {} of {} assets omitted; {} other sequences omitted",
                                   media_count - std::min(media_count, assets_kept), media_count,
                                   sequence_count - std::min(sequence_count, sequences_kept)) +
                       captions + budget_header_tail() + "\n";
    auto printed = print_reduced_project(reduced.project);
    if (!printed) return std::unexpected(std::move(printed.error()));
    text += *printed;
    return text;
}

Result<std::string> render_window(const types::ProjectState& view, std::size_t sequence_index, double focus,
                                  double half_width) {
    const Window window{focus - half_width, focus + half_width, focus};
    const Reduced reduced = reduce(view, sequence_index, window, std::nullopt, true);
    return render_reduced(reduced, view.media_items.size(), view.sequences.size(), window);
}

Result<std::string> render_sparse_fallback(const types::ProjectState& view, std::size_t sequence_index, double focus,
                                           std::size_t budget) {
    const Window window{focus - 1, focus + 1, focus};
    const types::Sequence& chosen = view.sequences.at(sequence_index);
    std::vector<Candidate> candidates;
    for (std::size_t t = 0; t < chosen.tracks.size(); ++t) {
        const auto& clips = chosen.tracks[t].clips;
        for (std::size_t c = 0; c < clips.size(); ++c) {
            const double start = clips[c].timeline_in().to_seconds();
            const double end = clips[c].timeline_out().to_seconds();
            if (start > window.end || end < window.start) continue;
            candidates.push_back({{t, c}, distance_from(focus, start, end), start});
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (const auto order = std::strong_order(a.distance, b.distance); order != 0) return order < 0;
        if (const auto order = std::strong_order(a.start, b.start); order != 0) return order < 0;
        return a.key < b.key;
    });

    std::optional<std::string> best;
    std::size_t low = 0;
    std::size_t high = candidates.size();
    while (low <= high) {
        const std::size_t middle = low + (high - low) / 2;
        std::set<ClipKey> keys;
        for (std::size_t i = 0; i < middle; ++i) keys.insert(candidates[i].key);
        const Reduced reduced = reduce(view, sequence_index, window, keys, false);
        auto text = render_reduced(reduced, view.media_items.size(), view.sequences.size(), window);
        if (!text) return text;
        if (!budget_fits(*text, budget)) {
            if (middle == 0) break;
            high = middle - 1;
        } else {
            best = std::move(*text);
            low = middle + 1;
        }
    }
    if (best) return std::move(*best);

    auto printed = print_reduced_project(outer_only(view));
    if (!printed) return printed;
    return fmt::format("// context budget: 0 of {} active clips shown; all {} assets omitted; all {} sequences "
                       "omitted; {} active caption documents omitted",
                       clip_count(chosen), view.media_items.size(), view.sequences.size(),
                       chosen.caption_documents.size()) +
           budget_header_tail() + "\n" + *printed;
}

Result<std::string> budgeted_project_source(const types::ProjectState& view, double focus_sec, std::size_t budget) {
    auto whole = project_source(view);
    if (!whole || budget_fits(*whole, budget)) return whole;

    if (view.sequences.empty()) {
        auto printed = print_reduced_project(outer_only(view));
        if (!printed) return printed;
        return fmt::format("// context budget: no sequence is open; all {} assets omitted.\n// {}\n",
                           view.media_items.size(), kReadingHint) +
               *printed;
    }

    std::size_t chosen = 0;
    if (view.active_sequence_id) {
        for (std::size_t s = 0; s < view.sequences.size(); ++s) {
            if (view.sequences[s].id == *view.active_sequence_id) {
                chosen = s;
                break;
            }
        }
    }

    const Reduced open_sequence = reduce(view, chosen, std::nullopt, std::nullopt, true);
    auto sequence_text = render_reduced(open_sequence, view.media_items.size(), view.sequences.size(), std::nullopt);
    if (!sequence_text || budget_fits(*sequence_text, budget)) return sequence_text;

    double length = 0;
    for (const types::Track& track : view.sequences[chosen].tracks) {
        for (const types::clip::ClipItem& item : track.clips) length = std::max(length, item.timeline_out().to_seconds());
    }

    double half_width = 1;
    auto first = render_window(view, chosen, focus_sec, half_width);
    if (!first) return first;
    if (!budget_fits(*first, budget)) return render_sparse_fallback(view, chosen, focus_sec, budget);
    std::string best = std::move(*first);
    while (half_width < length) {
        half_width *= 2;
        auto wider = render_window(view, chosen, focus_sec, half_width);
        if (!wider) return wider;
        if (!budget_fits(*wider, budget)) break;
        best = std::move(*wider);
    }
    return best;
}

}  // namespace tavik::commands::agent_tools::context_budget
