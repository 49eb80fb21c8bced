#include "agent/tools/domain_ops/caption_target.hpp"

#include <algorithm>
#include <utility>

#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::domain_ops::caption_target {

TavikError reject(std::string text) { return error_kind::AgentToolRejected{std::move(text)}; }

std::vector<std::string> merge_cue_ids(const std::optional<std::string>& cue_id,
                                       const std::optional<std::vector<std::string>>& cue_ids) {
    std::vector<std::string> out;
    const auto keep = [&](const std::string& id) {
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    };
    if (cue_id) keep(*cue_id);
    if (cue_ids) {
        for (const std::string& id : *cue_ids) keep(id);
    }
    return out;
}

namespace {

std::optional<ResolvedCue> first_caption_cue(const types::Sequence& sequence, const utils::Uuid& cue_id) {
    for (const auto& document : sequence.caption_documents) {
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) {
                for (const auto& cue : layer.cues) {
                    if (cue.id == cue_id) return ResolvedCue{document.id, cue.id};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<ResolvedCue>> resolve_cues(const types::Sequence& sequence, std::span<const std::string> ids) {
    std::vector<ResolvedCue> found;
    std::string missing;
    for (const std::string& text : ids) {
        const auto id = utils::Uuid::parse(text);
        const auto cue = id ? first_caption_cue(sequence, *id) : std::nullopt;
        if (cue) {
            found.push_back(*cue);
            continue;
        }
        if (!missing.empty()) missing += ", ";
        missing += text;
    }
    if (found.size() != ids.size()) {
        return std::unexpected(reject("caption cue(s) not found: " + missing + " (use list_captions for cue ids)"));
    }
    return found;
}

const types::caption::CaptionLayer* find_layer(const types::Sequence& sequence, const utils::Uuid& document_id,
                                               const utils::Uuid& file_id, const utils::Uuid& layer_id) {
    for (const auto& document : sequence.caption_documents) {
        if (document.id != document_id) continue;
        for (const auto& file : document.files) {
            if (file.id != file_id) continue;
            for (const auto& layer : file.layers) {
                if (layer.id == layer_id) return &layer;
            }
        }
    }
    return nullptr;
}

std::size_t caption_cue_count(const types::Sequence& sequence) {
    std::size_t count = 0;
    for (const auto& document : sequence.caption_documents) {
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) count += layer.cues.size();
        }
    }
    return count;
}

nlohmann::json listing_entry(const types::Sequence& sequence, const types::caption::CaptionDocument& document,
                             nlohmann::json cues) {
    nlohmann::json entry = nlohmann::json::object();
    entry["active"] = sequence.active_caption_document_id == document.id;
    entry["cues"] = std::move(cues);
    entry["document_id"] = document.id.to_string();
    entry["name"] = document.name;
    return entry;
}

std::optional<CaptionTarget> caption_target_in(const types::Sequence& sequence) {
    if (sequence.caption_documents.empty()) return std::nullopt;
    const types::caption::CaptionDocument* document = &sequence.caption_documents.front();
    if (sequence.active_caption_document_id) {
        for (const auto& candidate : sequence.caption_documents) {
            if (candidate.id == *sequence.active_caption_document_id) {
                document = &candidate;
                break;
            }
        }
    }
    if (document->files.empty()) return std::nullopt;
    const types::caption::CaptionFile* file = &document->files.front();
    if (document->active_file_id) {
        for (const auto& candidate : document->files) {
            if (candidate.id == *document->active_file_id) {
                file = &candidate;
                break;
            }
        }
    }
    if (file->layers.empty()) return std::nullopt;
    const auto unlocked = std::find_if(file->layers.begin(), file->layers.end(),
                                       [](const types::caption::CaptionLayer& layer) { return !layer.locked; });
    const types::caption::CaptionLayer& layer = unlocked != file->layers.end() ? *unlocked : file->layers.front();
    CaptionTarget target{document->id, file->id, layer.id, std::nullopt};
    if (!document->styles.empty()) target.style_id = document->styles.front().id;
    return target;
}

runtime::Task<Result<std::optional<CaptionTarget>>> resolve_caption_target(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    auto index = sequence::active_sequence_index(*project);
    if (!index) co_return std::unexpected(std::move(index.error()));
    co_return caption_target_in(project->sequences[*index]);
}

}  // namespace tavik::commands::agent_tools::domain_ops::caption_target
