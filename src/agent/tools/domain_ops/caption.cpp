#include "agent/tools/domain_ops/caption.hpp"

#include "agent/tools/domain_ops/caption_target.hpp"
#include "types/caption/render_style.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::caption::AddCaptionArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::caption::SetCaptionTextArgs);

namespace tavik::commands::agent_tools::domain_ops::caption {

namespace {

const types::caption::CaptionStyle* listed_cue_style(const types::caption::CaptionDocument& document,
                                                     const types::caption::CaptionCue& cue) {
    if (cue.style_id) {
        for (const auto& style : document.styles) {
            if (style.id == *cue.style_id) return &style;
        }
    }
    return document.styles.empty() ? nullptr : &document.styles.front();
}

}  // namespace

nlohmann::json listed_cue(const types::caption::CaptionDocument& document, const types::caption::CaptionCue& cue) {
    const auto drawn = types::caption::resolve_caption_render_style(
        listed_cue_style(document, cue), cue.style_override ? &*cue.style_override : nullptr);
    nlohmann::json out = nlohmann::json::object();
    out["cue_id"] = cue.id.to_string();
    out["end_sec"] = cue.end.to_seconds();
    out["font_family"] = drawn.font_family;
    out["font_size"] = drawn.font_size;
    out["start_sec"] = cue.start.to_seconds();
    out["text"] = cue.text;
    return out;
}

nlohmann::json caption_listing(const types::Sequence& sequence) {
    nlohmann::json documents = nlohmann::json::array();
    for (const auto& document : sequence.caption_documents) {
        nlohmann::json cues = nlohmann::json::array();
        for (const auto& file : document.files) {
            for (const auto& layer : file.layers) {
                for (const auto& cue : layer.cues) cues.push_back(listed_cue(document, cue));
            }
        }
        documents.push_back(caption_target::listing_entry(sequence, document, std::move(cues)));
    }
    nlohmann::json out = nlohmann::json::object();
    out["cue_count"] = caption_target::caption_cue_count(sequence);
    out["documents"] = std::move(documents);
    return out;
}

}  // namespace tavik::commands::agent_tools::domain_ops::caption
