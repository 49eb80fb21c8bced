#include "persistence/sync/project_sync_timeline_replay.hpp"

#include <algorithm>
#include <map>

#include "edit/edit_command.hpp"
#include "sequence/nest/add_nested.hpp"
#include "sequence/nest/plan.hpp"
#include "state/conditional_change.hpp"
#include "state/editor/dispatch.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_timeline_replay {

using Json = nlohmann::json;
namespace ta = state::timeline_action;

namespace {

TavikError replay_json_failure(const json::Error& e) { return TavikError::serialization(e.to_string()); }

Result<Json> sequence_list_value(const types::ProjectState& project) {
    auto v = json::to_value(project.sequences);
    if (!v) return std::unexpected(replay_json_failure(v.error()));
    return std::move(*v);
}

const Json& timeline_sequences(const Json& document) {
    static const Json kNone;
    if (!document.is_object()) return kNone;
    auto timeline = document.find("timeline");
    if (timeline == document.end() || !timeline->is_object()) return kNone;
    auto sequences = timeline->find("sequences");
    return sequences == timeline->end() ? kNone : *sequences;
}

// A copy of `document` with the project's sequences under "timeline". The
// old sequences are not copied only to be replaced: on a large timeline
// they are most of the document.
Result<Json> with_sequences(const Json& document, const types::ProjectState& project) {
    auto sequences = sequence_list_value(project);
    if (!sequences) return std::unexpected(std::move(sequences.error()));
    if (!document.is_object()) {
        Json out = document;
        out["timeline"]["sequences"] = std::move(*sequences);
        return out;
    }
    Json out = Json::object();
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (it.key() != "timeline" || !it.value().is_object()) {
            out[it.key()] = it.value();
            continue;
        }
        Json timeline = Json::object();
        for (auto member = it.value().begin(); member != it.value().end(); ++member) {
            if (member.key() != "sequences") timeline[member.key()] = member.value();
        }
        out["timeline"] = std::move(timeline);
    }
    out["timeline"]["sequences"] = std::move(*sequences);
    return out;
}

const Json* clip_by_id(const Json& sequence, const std::string& id) {
    auto tracks = sequence.find("tracks");
    if (tracks == sequence.end() || !tracks->is_array()) return nullptr;
    for (const Json& track : *tracks) {
        if (!track.is_object()) continue;
        auto clips = track.find("clips");
        if (clips == track.end() || !clips->is_array()) continue;
        for (const Json& clip : *clips) {
            if (clip.is_object() && clip.value("id", Json()) == Json(id)) return &clip;
        }
    }
    return nullptr;
}

Json member_or_null(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

Result<std::optional<Json>> apply_edit_command(types::ProjectState& project, std::size_t index,
                                               const edit::EditCommand& command, bool want_reverse) {
    std::optional<Json> before;
    if (want_reverse) {
        auto v = json::to_value(project.sequences[index]);
        if (!v) return std::unexpected(replay_json_failure(v.error()));
        before = std::move(*v);
    }
    Result<std::vector<edit::EditCommand>> inverse =
        std::holds_alternative<edit::AddNestedClip>(command)
            ? nest_clips::apply_add_nested_clip(project, index, std::get<edit::AddNestedClip>(command))
            : state::editor::SequenceEditor::apply(project.sequences[index], command);
    if (!inverse) return std::unexpected(std::move(inverse.error()));
    if (!want_reverse) return std::optional<Json>{};
    Json commands = Json::array();
    for (const auto& c : *inverse) {
        auto v = edit::write_edit_command(c);
        if (!v) return std::unexpected(replay_json_failure(v.error()));
        commands.push_back(std::move(*v));
    }
    std::optional<Json> lost = fields_missing_from_reverse(*before, command);
    return std::optional<Json>(Json{{"commands", std::move(commands)}, {"lost", lost ? std::move(*lost) : Json()}});
}

Result<void> apply_action(types::ProjectState& project, const state::TimelineEdit& edit, bool want_reverse,
                          std::optional<Json>& edit_reverse) {
    auto& sequences = project.sequences;
    auto found = std::find_if(sequences.begin(), sequences.end(),
                              [&](const types::Sequence& s) { return s.id == edit.sequence_id; });
    if (const auto* create = std::get_if<ta::Create>(&edit.action)) {
        if (found != sequences.end() || create->sequence->id != edit.sequence_id) {
            return std::unexpected(rejected("Sequence already exists or has a different identity"));
        }
        const std::size_t at = std::min<std::uint64_t>(create->index, sequences.size());
        sequences.insert(sequences.begin() + static_cast<std::ptrdiff_t>(at), *create->sequence);
        return {};
    }
    if (found == sequences.end()) return std::unexpected(rejected("The sequence was deleted by another editor"));
    const auto index = static_cast<std::size_t>(found - sequences.begin());

    return std::visit(
        [&]<class A>(const A& action) -> Result<void> {
            if constexpr (std::is_same_v<A, ta::Create>) {
                return {};
            } else if constexpr (std::is_same_v<A, ta::Delete>) {
                sequences.erase(found);
                return {};
            } else if constexpr (std::is_same_v<A, ta::Rename>) {
                if (action.name.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
                    return std::unexpected(rejected("Sequence name cannot be empty"));
                }
                found->name = action.name;
                return {};
            } else if constexpr (std::is_same_v<A, ta::Order>) {
                std::vector<utils::Uuid> current;
                for (const auto& s : sequences) current.push_back(s.id);
                if (current != action.before && current != action.after) {
                    return std::unexpected(rejected("The sequence order changed in another editor"));
                }
                std::vector<std::optional<types::Sequence>> pool(sequences.begin(), sequences.end());
                std::vector<types::Sequence> ordered;
                for (const auto& id : action.after) {
                    auto slot = std::find_if(pool.begin(), pool.end(),
                                             [&](const std::optional<types::Sequence>& s) { return s && s->id == id; });
                    if (slot == pool.end()) {
                        return std::unexpected(rejected("Sequence order has an unknown or duplicate identity"));
                    }
                    ordered.push_back(std::move(**slot));
                    slot->reset();
                }
                if (ordered.size() != sequences.size()) {
                    return std::unexpected(rejected("Sequence order omitted a sequence"));
                }
                sequences = std::move(ordered);
                return {};
            } else if constexpr (std::is_same_v<A, ta::Import> || std::is_same_v<A, ta::Revert>) {
                auto current = json::to_value(*found);
                if (!current) return std::unexpected(replay_json_failure(current.error()));
                auto slot = action.change.apply_slot(std::optional<Json>(std::move(*current)));
                if (!slot) return std::unexpected(rejected(slot.error()));
                if (slot->is_missing()) {
                    return std::unexpected(rejected("a Timeline document cannot be removed by an inverse"));
                }
                auto decoded = json::from_value<types::Sequence>(*slot->value);
                if (!decoded) return std::unexpected(replay_json_failure(decoded.error()));
                if (decoded->id != edit.sequence_id) {
                    return std::unexpected(rejected("An import cannot change sequence identity"));
                }
                *found = std::move(*decoded);
                return {};
            } else if constexpr (std::is_same_v<A, ta::Nest>) {
                if (std::any_of(sequences.begin(), sequences.end(),
                                [&](const types::Sequence& s) { return s.id == action.child_id; })) {
                    return std::unexpected(rejected("Nested sequence already exists"));
                }
                auto plan = nest_clips::plan::build_nested_sequence_with_id(*found, action.clip_ids, action.name,
                                                                             action.child_id);
                if (!plan) return std::unexpected(std::move(plan.error()));
                nest_clips::plan::apply_nest_result(*found, *plan);
                sequences.push_back(std::move(plan->sequence));
                return {};
            } else {
                static_assert(std::is_same_v<A, ta::Edit>);
                auto reverse = apply_edit_command(project, index, *action.command, want_reverse);
                if (!reverse) return std::unexpected(std::move(reverse.error()));
                edit_reverse = std::move(*reverse);
                return {};
            }
        },
        static_cast<const state::TimelineActionVariant&>(edit.action));
}

}  // namespace

TavikError rejected(std::string text) { return TavikError::edit_rejected(std::move(text)); }

Result<types::ProjectState> replay_project(const Json& document) {
    types::ProjectState project;
    const Json& sequences = timeline_sequences(document);
    if (sequences.is_null()) return project;
    auto decoded = json::from_value<std::vector<types::Sequence>>(sequences);
    if (!decoded) return std::unexpected(replay_json_failure(decoded.error()));
    project.sequences = std::move(*decoded);
    return project;
}

Result<std::optional<Json>> apply(types::ProjectState& project, const state::TimelineEdit& edit, bool want_reverse) {
    const bool is_edit = std::holds_alternative<ta::Edit>(edit.action);
    std::optional<Json> list_before;
    if (want_reverse && !is_edit) {
        auto v = sequence_list_value(project);
        if (!v) return std::unexpected(std::move(v.error()));
        list_before = std::move(*v);
    }
    std::optional<Json> edit_reverse;
    if (auto done = apply_action(project, edit, want_reverse, edit_reverse); !done) {
        return std::unexpected(std::move(done.error()));
    }
    if (!want_reverse) return std::optional<Json>{};
    if (is_edit) return edit_reverse;
    auto list_after = sequence_list_value(project);
    if (!list_after) return std::unexpected(std::move(list_after.error()));
    return std::optional<Json>(
        state::write_conditional_change(state::ConditionalChange::between_slots(list_before, *list_after)));
}

Result<Json> replay(const Json& document, std::span<const state::TimelineEdit> edits) {
    auto project = replay_project(document);
    if (!project) return std::unexpected(std::move(project.error()));
    for (const auto& edit : edits) {
        if (auto done = apply(*project, edit, false); !done) return std::unexpected(std::move(done.error()));
    }
    return with_sequences(document, *project);
}

Result<Json> replay_rebased(const Json& base, const Json& remote, std::span<const state::TimelineEdit> edits,
                            const std::set<utils::Uuid>& remote_edit_ids) {
    if (remote_edit_ids.empty() && state::json_equal(timeline_sequences(base), timeline_sequences(remote))) {
        return replay(remote, edits);
    }
    auto base_projection = replay_project(base);
    if (!base_projection) return std::unexpected(std::move(base_projection.error()));
    auto remote_projection = replay_project(remote);
    if (!remote_projection) return std::unexpected(std::move(remote_projection.error()));
    for (const auto& edit : edits) {
        auto mine = apply(*base_projection, edit, true);
        if (!mine) return std::unexpected(std::move(mine.error()));
        if (remote_edit_ids.contains(edit.id)) continue;
        auto theirs = apply(*remote_projection, edit, true);
        if (!theirs) return std::unexpected(std::move(theirs.error()));
        if (!state::json_equal(mine->value_or(Json()), theirs->value_or(Json()))) {
            return std::unexpected(rejected(std::string(kRebaseConflict)));
        }
    }
    return with_sequences(remote, *remote_projection);
}

std::optional<Json> fields_missing_from_reverse(const Json& sequence, const edit::EditCommand& command) {
    const auto clip_of = [&](const utils::Uuid& clip_id) { return clip_by_id(sequence, clip_id.to_string()); };
    if (const auto* style = std::get_if<edit::SetTextStyle>(&command)) {
        const Json* clip = clip_of(style->clip_id);
        if (clip == nullptr) return std::nullopt;
        return Json{{"position", member_or_null(*clip, "position")}, {"font_weight", member_or_null(*clip, "font_weight")}};
    }
    if (const auto* position = std::get_if<edit::SetTextPosition>(&command)) {
        const Json* clip = clip_of(position->clip_id);
        if (clip == nullptr) return std::nullopt;
        return Json{{"position", member_or_null(*clip, "position")}, {"font_weight", member_or_null(*clip, "font_weight")}};
    }
    if (const auto* layer = std::get_if<edit::SetLayerPosition>(&command)) {
        const Json* clip = clip_of(layer->clip_id);
        if (clip == nullptr) return std::nullopt;
        auto layers = clip->find("layers");
        if (layers == clip->end() || !layers->is_array()) return std::nullopt;
        for (const Json& l : *layers) {
            if (l.is_object() && l.value("id", Json()) == Json(layer->layer_id.to_string())) {
                return Json{{"layer_position", member_or_null(l, "position")}};
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

Json metadata(const Json& document) {
    Json bin = document.is_object() ? member_or_null(document, "mediaBin") : Json();
    Json settings;
    if (document.is_object()) {
        if (auto t = document.find("timeline"); t != document.end() && t->is_object()) {
            settings = member_or_null(*t, "project_settings");
        }
    }
    return Json{{"mediaBin", std::move(bin)}, {"timeline", Json{{"project_settings", std::move(settings)}}}};
}

std::vector<utils::Uuid> targets(const state::TimelineEdit& edit) {
    std::vector<utils::Uuid> out{edit.sequence_id};
    if (const auto* nest = std::get_if<ta::Nest>(&edit.action)) out.push_back(nest->child_id);
    if (const auto* order = std::get_if<ta::Order>(&edit.action)) {
        out.insert(out.end(), order->before.begin(), order->before.end());
        out.insert(out.end(), order->after.begin(), order->after.end());
    }
    return out;
}

}  // namespace tavik::commands::project::project_sync_timeline_replay
