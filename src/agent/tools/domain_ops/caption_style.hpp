#pragma once
// `set_caption_style`: the arguments, their merge onto a caption style, the
// colour conversion from CSS hex, and the plan of style writes that restyle
// a whole caption document (its first style is its default) or only some
// cues. A cue that shares its style with other cues gets a style of its own,
// so restyling it never changes how the others look.
//
// The runner joins the dispatch: it refuses a call that changes nothing,
// plans the writes under the project's read lock and applies them as edit
// commands inside one undo group, all of them or, when one is refused, none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/caption/alignment.hpp"
#include "types/caption/document.hpp"
#include "types/caption/style.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::domain_ops::caption_style {

inline constexpr std::uint64_t kMaxFontSize = 500;
inline constexpr double kMaxStrokePx = 20;

// Every key is optional; unknown keys are skipped.
struct SetCaptionStyleArgs {
    std::optional<std::string> document_id;
    std::optional<std::vector<std::string>> cue_ids;
    std::optional<std::string> font_family;
    std::optional<std::uint64_t> font_size;  // sequence pixels
    std::optional<std::string> font_color;   // CSS hex
    std::optional<std::string> outline_color;
    std::optional<double> outline_width;  // pixels
    std::optional<double> shadow;         // pixels
    std::optional<std::string> background_color;
    std::optional<bool> background_box;  // true: opaque box, false: outline and shadow
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<types::caption::AssAlignment> position;
    friend bool operator==(const SetCaptionStyleArgs&, const SetCaptionStyleArgs&) = default;
};

// Whether any key that changes a style is given.
bool changes_style(const SetCaptionStyleArgs& args);

// One planned change: with no `cue_id`, the document's style with the same
// id becomes `style`; with one, `style` (a new id) is added to the document
// and the cue takes it.
struct StyleWrite {
    types::caption::CaptionStyle style;
    std::optional<utils::Uuid> cue_id;
    friend bool operator==(const StyleWrite&, const StyleWrite&) = default;
};

struct StylePlan {
    utils::Uuid document_id;
    std::vector<StyleWrite> writes;
};

// A CSS colour (#RRGGBB or #RRGGBBAA, any leading "#"s and surrounding
// blanks dropped) as the stored "#AABBGGRR"; AgentToolRejected naming
// `field_name` and quoting the value otherwise.
Result<std::string> to_ass_hex(std::string_view text, std::string_view field_name);

// A copy of `style` with the given keys applied, checked in order: a blank
// font family, a size outside 1..500, unreadable colours, an outline width
// or shadow outside 0..20 refuse.
Result<types::caption::CaptionStyle> merge_onto(const SetCaptionStyleArgs& args,
                                                const types::caption::CaptionStyle& style);

// The writes that carry `args`: the default style of the named document
// (else the active one, else the first) when no cue ids are given; else a
// write per distinct cue, all in one document.
Result<StylePlan> plan_writes(const types::Sequence& sequence, const std::optional<utils::Uuid>& document_id,
                              const std::optional<std::vector<std::string>>& cue_ids, const SetCaptionStyleArgs& args);

// The style as the tool's answer shows it: {"background_box",
// "background_color", "bold", "font_color", "font_family", "font_size",
// "italic", "outline_color", "outline_width", "position", "shadow"}, colours
// as "#RRGGBB" when opaque, else "#RRGGBBAA".
nlohmann::json style_answer(const types::caption::CaptionStyle& style);

// Cues in all files and layers of the document.
std::size_t cue_count(const types::caption::CaptionDocument& document);

// The runner of `set_caption_style`: {"document_id", "ok", "scope",
// "style" (style_answer, read back after the edit), "updated_cues"}, or an
// error result. "Style captions" is one undo step.
runtime::Task<ToolOutcome> run(ToolCall call);

}  // namespace tavik::commands::agent_tools::domain_ops::caption_style

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::caption_style::SetCaptionStyleArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::caption_style::SetCaptionStyleArgs,
                          "SetCaptionStyleArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::caption_style::SetCaptionStyleArgs;
    static constexpr auto fields = std::tuple{
        field<"document_id">(&A::document_id).with_default().skip_if_absent(),
        field<"cue_ids">(&A::cue_ids).with_default().skip_if_absent(),
        field<"font_family">(&A::font_family).with_default().skip_if_absent(),
        field<"font_size">(&A::font_size).with_default().skip_if_absent(),
        field<"font_color">(&A::font_color).with_default().skip_if_absent(),
        field<"outline_color">(&A::outline_color).with_default().skip_if_absent(),
        field<"outline_width">(&A::outline_width).with_default().skip_if_absent(),
        field<"shadow">(&A::shadow).with_default().skip_if_absent(),
        field<"background_color">(&A::background_color).with_default().skip_if_absent(),
        field<"background_box">(&A::background_box).with_default().skip_if_absent(),
        field<"bold">(&A::bold).with_default().skip_if_absent(),
        field<"italic">(&A::italic).with_default().skip_if_absent(),
        field<"position">(&A::position).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::caption_style::SetCaptionStyleArgs);
