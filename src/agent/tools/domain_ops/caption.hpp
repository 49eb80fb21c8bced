#pragma once
// The arguments of `add_caption` and `set_caption_text`, and the caption
// listing of `list_captions`: every caption document of a sequence with all
// of its cues, in stored order (files, then layers, then cues), each cue
// with the font it is drawn with.

#include <string>

#include <nlohmann/json.hpp>

#include "types/sequence.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::domain_ops::caption {

// `add_caption`: the text is stored as sent (override tags kept, untrimmed,
// may be empty).
struct AddCaptionArgs {
    std::string text;
    double start_sec = 0;
    double end_sec = 0;
    friend bool operator==(const AddCaptionArgs&, const AddCaptionArgs&) = default;
};

// `set_caption_text`.
struct SetCaptionTextArgs {
    std::string cue_id;
    std::string text;
    friend bool operator==(const SetCaptionTextArgs&, const SetCaptionTextArgs&) = default;
};

// {"cue_id", "end_sec", "font_family", "font_size", "start_sec", "text"} of
// one cue of `document`: the font of the style the cue names (else the
// document's first style, else the built-in default) with the cue's
// override on top.
nlohmann::json listed_cue(const types::caption::CaptionDocument& document, const types::caption::CaptionCue& cue);

// {"cue_count", "documents": one listing entry per document}; no document
// is marked active by fallback.
nlohmann::json caption_listing(const types::Sequence& sequence);

}  // namespace tavik::commands::agent_tools::domain_ops::caption

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::caption::AddCaptionArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::caption::AddCaptionArgs, "AddCaptionArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::caption::AddCaptionArgs;
    static constexpr auto fields = std::tuple{
        field<"text">(&A::text),
        field<"start_sec">(&A::start_sec),
        field<"end_sec">(&A::end_sec),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::caption::SetCaptionTextArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::caption::SetCaptionTextArgs,
                          "SetCaptionTextArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::caption::SetCaptionTextArgs;
    static constexpr auto fields = std::tuple{
        field<"cue_id">(&A::cue_id),
        field<"text">(&A::text),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::caption::AddCaptionArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::caption::SetCaptionTextArgs);
