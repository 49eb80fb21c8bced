#include "agent/tools/domain_ops/caption_style.hpp"

#include <algorithm>
#include <charconv>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/domain_ops/caption_target.hpp"
#include "agent/tools/domain_ops/one_clip_edit.hpp"
#include "agent/tools/executor.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "edit/edit_command.hpp"
#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "types/caption/caption_color.hpp"
#include "types/project.hpp"
#include "utils/debug_quote.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::caption_style::SetCaptionStyleArgs);

namespace tavik::commands::agent_tools::domain_ops::caption_style {

namespace {

using caption_target::reject;
using types::caption::CaptionDocument;
using types::caption::CaptionStyle;

constexpr std::string_view kCaptionStyleTool = "set_caption_style";

bool css_hex_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

Result<void> caption_stroke_in_range(std::string_view field, double value) {
    if (value >= 0 && value <= kMaxStrokePx) return {};
    return std::unexpected(reject(fmt::format("{} must be 0..={} px, got {}", field, json::display_float(kMaxStrokePx),
                                              json::display_float(value))));
}

const CaptionDocument* caption_document_named(const types::Sequence& sequence, const utils::Uuid& id) {
    for (const CaptionDocument& document : sequence.caption_documents) {
        if (document.id == id) return &document;
    }
    return nullptr;
}

const CaptionStyle* caption_style_named(const CaptionDocument& document, const std::optional<utils::Uuid>& id) {
    if (!id) return nullptr;
    for (const CaptionStyle& style : document.styles) {
        if (style.id == *id) return &style;
    }
    return nullptr;
}

const types::caption::CaptionCue* caption_cue_in(const CaptionDocument& document, const utils::Uuid& cue_id) {
    for (const auto& file : document.files) {
        for (const auto& layer : file.layers) {
            for (const auto& cue : layer.cues) {
                if (cue.id == cue_id) return &cue;
            }
        }
    }
    return nullptr;
}

std::size_t cues_styled(const CaptionDocument& document, const utils::Uuid& style_id) {
    std::size_t count = 0;
    for (const auto& file : document.files) {
        for (const auto& layer : file.layers) {
            for (const auto& cue : layer.cues) {
                if (cue.style_id == style_id) ++count;
            }
        }
    }
    return count;
}

TavikError caption_no_styles(const utils::Uuid& document_id) {
    return reject("caption document " + document_id.to_string() + " has no styles");
}

Result<StylePlan> plan_document(const types::Sequence& sequence, const std::optional<utils::Uuid>& document_id,
                                const SetCaptionStyleArgs& args) {
    std::optional<utils::Uuid> target = document_id;
    if (!target) target = sequence.active_caption_document_id;
    if (!target && !sequence.caption_documents.empty()) target = sequence.caption_documents.front().id;
    if (!target) {
        return std::unexpected(
            reject("this sequence has no captions yet \u2014 add_caption or generate_captions_from_speech first"));
    }
    const CaptionDocument* document = caption_document_named(sequence, *target);
    if (document == nullptr) return std::unexpected(reject("caption document not found: " + target->to_string()));
    if (document->styles.empty()) return std::unexpected(caption_no_styles(document->id));
    auto merged = merge_onto(args, document->styles.front());
    if (!merged) return std::unexpected(std::move(merged.error()));
    return StylePlan{document->id, {StyleWrite{std::move(*merged), std::nullopt}}};
}

Result<StylePlan> plan_cues(const types::Sequence& sequence, const std::optional<utils::Uuid>& document_id,
                            const std::vector<std::string>& cue_ids, const SetCaptionStyleArgs& args) {
    auto resolved = caption_target::resolve_cues(sequence, cue_ids);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::vector<caption_target::ResolvedCue> cues;
    for (const auto& cue : *resolved) {
        if (std::find(cues.begin(), cues.end(), cue) == cues.end()) cues.push_back(cue);
    }
    const utils::Uuid owner = cues.front().document_id;
    for (const auto& cue : cues) {
        if (cue.document_id != owner) {
            return std::unexpected(
                reject("cue_ids span several caption documents \u2014 style one document at a time"));
        }
    }
    if (document_id && *document_id != owner) {
        return std::unexpected(reject("the given cue_ids live in caption document " + owner.to_string() +
                                      ", not the requested document_id"));
    }
    const CaptionDocument* document = caption_document_named(sequence, owner);
    StylePlan plan{owner, {}};
    if (document == nullptr) return plan;  // cannot happen: the cues were found in it
    const CaptionStyle* first = document->styles.empty() ? nullptr : &document->styles.front();
    for (const auto& resolved_cue : cues) {
        const types::caption::CaptionCue* cue = caption_cue_in(*document, resolved_cue.cue_id);
        const CaptionStyle* own = cue == nullptr ? nullptr : caption_style_named(*document, cue->style_id);
        // A style only this cue uses is the cue's own: change it in place.
        if (own != nullptr && (first == nullptr || own->id != first->id) &&
            cues_styled(*document, own->id) == 1) {
            auto merged = merge_onto(args, *own);
            if (!merged) return std::unexpected(std::move(merged.error()));
            plan.writes.push_back({std::move(*merged), std::nullopt});
            continue;
        }
        const CaptionStyle* base = own != nullptr ? own : first;
        if (base == nullptr) return std::unexpected(caption_no_styles(document->id));
        auto merged = merge_onto(args, *base);
        if (!merged) return std::unexpected(std::move(merged.error()));
        merged->id = utils::Uuid::v4();
        merged->name = "Cue " + resolved_cue.cue_id.to_string().substr(0, 8);
        plan.writes.push_back({std::move(*merged), resolved_cue.cue_id});
    }
    return plan;
}

// The commands of one write, in the order they apply.
std::vector<edit::EditCommand> caption_style_commands(const utils::Uuid& document_id, const StyleWrite& write) {
    std::vector<edit::EditCommand> out;
    if (!write.cue_id) {
        out.emplace_back(edit::UpdateCaptionStyle{document_id, write.style});
        return out;
    }
    out.emplace_back(edit::AddCaptionStyle{document_id, write.style});
    out.emplace_back(edit::SetCaptionCueStyle{document_id, *write.cue_id, write.style.id});
    return out;
}

// The arguments, or the reader's message.
std::expected<SetCaptionStyleArgs, std::string> read_style_args(std::string_view text) {
    const std::string_view trimmed = utils::trim_ascii_space(text);
    if (trimmed.empty() || trimmed == "null") return SetCaptionStyleArgs{};
    auto read = json::from_text<SetCaptionStyleArgs>(trimmed);
    if (!read) return std::unexpected(read.error().to_string());
    return std::move(*read);
}

struct PlannedCaptionStyle {
    StylePlan plan;
    std::size_t document_cues = 0;
    utils::Uuid sequence_id;
};

runtime::Task<Result<PlannedCaptionStyle>> plan_on_active_sequence(state::app::AppState& state,
                                                                   std::optional<utils::Uuid> document_id,
                                                                   SetCaptionStyleArgs args) {
    auto project = co_await state.project.project.read();
    auto index = sequence::active_sequence_index(*project);
    if (!index) co_return std::unexpected(std::move(index.error()));
    const types::Sequence& sequence = project->sequences[*index];
    auto plan = plan_writes(sequence, document_id, args.cue_ids, args);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    const CaptionDocument* document = caption_document_named(sequence, plan->document_id);
    const std::size_t cues = document == nullptr ? 0 : cue_count(*document);
    co_return PlannedCaptionStyle{std::move(*plan), cues, sequence.id};
}

// The style as it now stands in the document of the sequence that was
// edited, which need not be the active one any more; the planned one when
// an edit elsewhere has taken it away meanwhile.
runtime::Task<CaptionStyle> style_after_edit(state::app::AppState& state, utils::Uuid sequence_id,
                                             utils::Uuid document_id, CaptionStyle planned) {
    auto project = co_await state.project.project.read();
    const types::Sequence* edited = sequence::find_sequence(*project, sequence_id);
    const CaptionDocument* document = edited == nullptr ? nullptr : caption_document_named(*edited, document_id);
    const CaptionStyle* stored = document == nullptr ? nullptr : caption_style_named(*document, planned.id);
    co_return stored != nullptr ? *stored : planned;
}

runtime::Task<Result<std::string>> restyle(ToolCall call, SetCaptionStyleArgs given) {
    if (!changes_style(given)) {
        co_return std::unexpected(
            reject("nothing to change: give at least one of font_family, font_size, font_color, outline_color, "
                   "outline_width, shadow, background_color, background_box, bold, italic, position"));
    }
    std::optional<utils::Uuid> document_id;
    if (given.document_id) {
        document_id = utils::Uuid::parse(*given.document_id);
        if (!document_id) {
            co_return std::unexpected(reject("invalid document_id: " + *given.document_id + " (use list_captions)"));
        }
    }
    const bool by_cue = given.cue_ids && !given.cue_ids->empty();
    auto planning = plan_on_active_sequence(*call.state, document_id, given);
    auto planned = co_await std::move(planning);
    if (!planned) co_return std::unexpected(std::move(planned.error()));
    // The read above only refuses early. The plan that lands is made again
    // under the edit's lock: an edit that got the lock first (the page saving
    // a style, another call) would otherwise be overwritten by the full
    // styles read before it, and a cue that has come to share its style
    // would be restyled in place along with the other.
    auto landed = std::make_shared<PlannedCaptionStyle>(std::move(*planned));
    std::string label = "Style captions";
    // Every edit lands or none does, so a refused call changes nothing.
    // The writes were planned on one sequence and go to that one only.
    ManyCommandsStep step = [landed, document_id, given](
                                const types::Sequence& sequence) -> Result<std::vector<edit::EditCommand>> {
        if (sequence.id != landed->sequence_id) return std::unexpected(reject("the active sequence changed; try again"));
        auto replanned = plan_writes(sequence, document_id, given.cue_ids, given);
        if (!replanned) return std::unexpected(std::move(replanned.error()));
        const CaptionDocument* document = caption_document_named(sequence, replanned->document_id);
        landed->document_cues = document == nullptr ? 0 : cue_count(*document);
        landed->plan = std::move(*replanned);
        std::vector<edit::EditCommand> commands;
        for (const StyleWrite& write : landed->plan.writes) {
            for (auto& command : caption_style_commands(landed->plan.document_id, write)) {
                commands.push_back(std::move(command));
            }
        }
        return commands;
    };
    auto applying = apply_commands_in_undo_group(std::move(label), std::move(step), call);
    Result<std::size_t> applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));

    const StylePlan& plan = landed->plan;
    auto reading = style_after_edit(*call.state, landed->sequence_id, plan.document_id, plan.writes.front().style);
    const CaptionStyle shown = co_await std::move(reading);

    nlohmann::json answer = nlohmann::json::object();
    answer["document_id"] = plan.document_id.to_string();
    answer["ok"] = true;
    answer["scope"] = by_cue ? "cues" : "document";
    answer["style"] = style_answer(shown);
    answer["updated_cues"] = by_cue ? plan.writes.size() : landed->document_cues;
    auto text = json::to_canonical_json(answer);
    if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
    co_return std::move(*text);
}

// 0.1f as 0.1, not as the double nearest the float.
// Read back with from_chars, which does not follow the user's locale.
double float_as_written(float value) {
    const std::string text = fmt::format("{}", value);
    double out = value;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

}  // namespace

nlohmann::json style_answer(const CaptionStyle& style) {
    nlohmann::json out = nlohmann::json::object();
    out["background_box"] = style.border_style == types::caption::BorderStyle::OpaqueBox;
    out["background_color"] = types::caption::ass_hex_to_rgba(style.back_color);
    out["bold"] = style.bold;
    out["font_color"] = types::caption::ass_hex_to_rgba(style.primary_color);
    out["font_family"] = style.font_family;
    out["font_size"] = style.font_size;
    out["italic"] = style.italic;
    out["outline_color"] = types::caption::ass_hex_to_rgba(style.outline_color);
    out["outline_width"] = float_as_written(style.outline);
    auto position = json::to_value(style.alignment);
    out["position"] = position ? nlohmann::json(std::move(*position)) : nlohmann::json();
    out["shadow"] = float_as_written(style.shadow);
    return out;
}

bool changes_style(const SetCaptionStyleArgs& args) {
    return args.font_family || args.font_size || args.font_color || args.outline_color || args.outline_width ||
           args.shadow || args.background_color || args.background_box || args.bold || args.italic || args.position;
}

Result<std::string> to_ass_hex(std::string_view text, std::string_view field_name) {
    std::string_view digits = utils::trim_unicode_space(text);
    while (digits.starts_with('#')) digits.remove_prefix(1);
    if ((digits.size() != 6 && digits.size() != 8) || !css_hex_digits(digits)) {
        return std::unexpected(reject(fmt::format("{} must be a CSS hex color #RRGGBB or #RRGGBBAA (alpha FF = opaque), got {}",
                                                  field_name, utils::debug_quoted(text))));
    }
    return types::caption::rgba_to_ass_hex(digits);
}

Result<CaptionStyle> merge_onto(const SetCaptionStyleArgs& args, const CaptionStyle& style) {
    CaptionStyle out = style;
    if (args.font_family) {
        if (utils::trim_unicode_space(*args.font_family).empty()) {
            return std::unexpected(reject("font_family must not be empty"));
        }
        out.font_family = *args.font_family;
    }
    if (args.font_size) {
        if (*args.font_size < 1 || *args.font_size > kMaxFontSize) {
            return std::unexpected(
                reject(fmt::format("font_size must be 1..={} px (sequence pixels), got {}", kMaxFontSize, *args.font_size)));
        }
        out.font_size = static_cast<std::uint32_t>(*args.font_size);
    }
    if (args.font_color) {
        auto color = to_ass_hex(*args.font_color, "font_color");
        if (!color) return std::unexpected(std::move(color.error()));
        out.primary_color = std::move(*color);
    }
    if (args.outline_color) {
        auto color = to_ass_hex(*args.outline_color, "outline_color");
        if (!color) return std::unexpected(std::move(color.error()));
        out.outline_color = std::move(*color);
    }
    if (args.outline_width) {
        if (auto ok = caption_stroke_in_range("outline_width", *args.outline_width); !ok) return std::unexpected(ok.error());
        out.outline = static_cast<float>(*args.outline_width);
    }
    if (args.shadow) {
        if (auto ok = caption_stroke_in_range("shadow", *args.shadow); !ok) return std::unexpected(ok.error());
        out.shadow = static_cast<float>(*args.shadow);
    }
    if (args.background_color) {
        auto color = to_ass_hex(*args.background_color, "background_color");
        if (!color) return std::unexpected(std::move(color.error()));
        out.back_color = std::move(*color);
    }
    if (args.background_box) {
        out.border_style = *args.background_box ? types::caption::BorderStyle::OpaqueBox
                                                : types::caption::BorderStyle::OutlineDropShadow;
    }
    if (args.bold) out.bold = *args.bold;
    if (args.italic) out.italic = *args.italic;
    if (args.position) out.alignment = *args.position;
    return out;
}

Result<StylePlan> plan_writes(const types::Sequence& sequence, const std::optional<utils::Uuid>& document_id,
                              const std::optional<std::vector<std::string>>& cue_ids, const SetCaptionStyleArgs& args) {
    if (!cue_ids || cue_ids->empty()) return plan_document(sequence, document_id, args);
    return plan_cues(sequence, document_id, *cue_ids, args);
}

std::size_t cue_count(const CaptionDocument& document) {
    std::size_t count = 0;
    for (const auto& file : document.files) {
        for (const auto& layer : file.layers) count += layer.cues.size();
    }
    return count;
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    if (call.app == nullptr || !call.state) {
        co_return ToolOutcome{tool_result::error_json("set_caption_style needs an open project window"), true};
    }
    auto args = read_style_args(call.args);
    if (!args) {
        co_return ToolOutcome{tool_result::error_json(fmt::format("invalid args for {}: {}", kCaptionStyleTool, args.error())),
                              true};
    }
    auto restyling = restyle(std::move(call), std::move(*args));
    Result<std::string> result = co_await std::move(restyling);
    co_return outcome_of(std::move(result));
}

}  // namespace tavik::commands::agent_tools::domain_ops::caption_style
