#include "agent/tools/context_budget.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "bridge/project_to_ast.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::context_budget {

namespace {

struct Placed {
    std::size_t track = 0;
    std::size_t index = 0;
    double distance = 0;
};

double start_of(const types::clip::ClipItem& item) {
    if (const auto* clip = item.get_if<types::clip::Clip>()) return clip->timeline_in.to_seconds();
    return 0;
}
double end_of(const types::clip::ClipItem& item) {
    if (const auto* clip = item.get_if<types::clip::Clip>()) return clip->timeline_out.to_seconds();
    return 0;
}

// The active sequence alone, with the `keep` clips nearest the focus and
// only the media those clips play.
types::ProjectState narrowed(const types::ProjectState& view, const types::Sequence& active,
                             const std::vector<Placed>& order, std::size_t keep) {
    types::ProjectState out;
    out.project_info = view.project_info;
    out.project_settings = view.project_settings;
    out.media_folders = view.media_folders;
    out.active_sequence_id = active.id;
    types::Sequence sequence = active;
    sequence.caption_documents.clear();
    sequence.active_caption_document_id.reset();
    sequence.markers.clear();
    std::vector<std::vector<bool>> kept(active.tracks.size());
    for (std::size_t t = 0; t < active.tracks.size(); ++t) kept[t].assign(active.tracks[t].clips.size(), false);
    for (std::size_t i = 0; i < keep && i < order.size(); ++i) kept[order[i].track][order[i].index] = true;
    std::set<utils::Uuid> media;
    for (std::size_t t = 0; t < sequence.tracks.size(); ++t) {
        auto& clips = sequence.tracks[t].clips;
        std::vector<types::clip::ClipItem> left;
        for (std::size_t c = 0; c < clips.size(); ++c) {
            if (!kept[t][c]) continue;
            if (const auto* clip = clips[c].get_if<types::clip::Clip>()) media.insert(clip->media_ref);
            left.push_back(std::move(clips[c]));
        }
        clips = std::move(left);
    }
    for (const auto& item : view.media_items) {
        if (media.contains(item.id)) out.media_items.push_back(item);
    }
    out.sequences.push_back(std::move(sequence));
    return out;
}

std::string shortest(double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string budget_line(const types::ProjectState& view, const types::Sequence& active, std::size_t kept,
                        std::size_t total, double focus_sec) {
    std::string line = "// context budget: showing " + std::to_string(kept) + " of " + std::to_string(total) +
                       " clips of sequence \"" + active.name + "\" nearest " + shortest(focus_sec) + "s";
    const std::size_t other = view.sequences.size() - 1;
    line += "; left out: " + std::to_string(total - kept) + " clips, " + std::to_string(other) +
            " other sequences, markers, captions and unused media \u2014 read them file by file with "
            "list_project_files + read_tavik_file\n";
    return line;
}

}  // namespace

Result<std::string> project_source(const types::ProjectState& view) {
    auto file = bridge::project_to_ast_inner(view, true, false);
    if (!file) return std::unexpected(error_kind::ProjectCorrupted{"Bridge conversion error: " + file.error().display()});
    return taviklang::printer::print(*file);
}

Result<std::string> budgeted_project_source(const types::ProjectState& view, double focus_sec, std::size_t budget) {
    auto whole = project_source(view);
    if (!whole || whole->size() <= budget) return whole;

    const types::Sequence* active = nullptr;
    for (const auto& sequence : view.sequences) {
        if (view.active_sequence_id && sequence.id == *view.active_sequence_id) active = &sequence;
    }
    if (active == nullptr && !view.sequences.empty()) active = &view.sequences.front();
    if (active == nullptr) {
        // Nothing to centre on: the head of the text, cut at a line end.
        std::string head = whole->substr(0, budget / 2);
        if (auto cut = head.rfind('\n'); cut != std::string::npos) head.resize(cut + 1);
        return "// context budget: the project has no sequence; its text was cut at " + std::to_string(head.size()) +
               " bytes \u2014 read the rest with list_project_files + read_tavik_file\n" + head;
    }

    std::vector<Placed> order;
    for (std::size_t t = 0; t < active->tracks.size(); ++t) {
        const auto& clips = active->tracks[t].clips;
        for (std::size_t c = 0; c < clips.size(); ++c) {
            const double start = start_of(clips[c]);
            const double end = end_of(clips[c]);
            const double distance = focus_sec < start ? start - focus_sec : (focus_sec > end ? focus_sec - end : 0);
            order.push_back({t, c, distance});
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const Placed& a, const Placed& b) { return a.distance < b.distance; });

    // The most clips whose text still fits: fewer clips never make a longer
    // text, so the count is searched by halves.
    auto text_with = [&](std::size_t keep) -> Result<std::string> {
        auto text = project_source(narrowed(view, *active, order, keep));
        if (!text) return text;
        return budget_line(view, *active, keep, order.size(), focus_sec) + *text;
    };
    std::size_t low = 0;
    std::size_t high = order.size();
    std::string best;
    auto none = text_with(0);
    if (!none) return none;
    best = std::move(*none);
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        auto text = text_with(mid);
        if (!text) return text;
        if (text->size() <= budget) {
            low = mid;
            best = std::move(*text);
        } else {
            high = mid - 1;
        }
    }
    if (best.size() > budget) {
        // Even the bare sequence is too long (its tracks alone): cut at a
        // line end, keeping the budget line.
        best.resize(budget);
        if (auto cut = best.rfind('\n'); cut != std::string::npos) best.resize(cut + 1);
    }
    return best;
}

}  // namespace tavik::commands::agent_tools::context_budget
