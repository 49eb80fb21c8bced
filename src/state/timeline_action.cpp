#include "state/timeline_action.hpp"

#include <algorithm>
#include <unordered_set>

#include "edit/edit_command.hpp"

namespace tavik::state {

namespace {

using Json = nlohmann::json;
namespace js = tavik::json;
namespace edit = commands::edit;

std::string describe(const Json& v) { return js::detail::describe_node(v); }

js::Result<const Json*> required(const Json& object, std::string_view key) {
    const auto it = object.find(std::string(key));
    if (it == object.end()) return std::unexpected(js::Error::missing_field(key));
    return &*it;
}

template <class T>
js::Result<T> required_as(const Json& object, std::string_view key) {
    auto m = required(object, key);
    if (!m) return std::unexpected(std::move(m.error()));
    return js::from_buffered_value<T>(**m);
}

// The kind's members, each as a value tree, in writing order.
using Members = std::vector<std::pair<std::string_view, Json>>;

template <class T>
js::Result<Json> tree(const T& value) {
    return js::to_value(value);
}

js::Result<Members> action_members(const TimelineAction& action) {
    Members out;
    out.emplace_back("type", std::string(action.kind()));
    js::Result<void> ok = std::visit(
        [&](const auto& a) -> js::Result<void> {
            using T = std::decay_t<decltype(a)>;
            namespace ta = timeline_action;
            if constexpr (std::is_same_v<T, ta::Edit>) {
                auto c = edit::write_edit_command(*a.command);
                if (!c) return std::unexpected(std::move(c.error()));
                out.emplace_back("command", std::move(*c));
            } else if constexpr (std::is_same_v<T, ta::Create>) {
                auto s = tree(*a.sequence);
                if (!s) return std::unexpected(std::move(s.error()));
                out.emplace_back("sequence", std::move(*s));
                out.emplace_back("index", a.index);
            } else if constexpr (std::is_same_v<T, ta::Delete>) {
            } else if constexpr (std::is_same_v<T, ta::Rename>) {
                out.emplace_back("name", a.name);
            } else if constexpr (std::is_same_v<T, ta::Order>) {
                out.emplace_back("before", *tree(a.before));
                out.emplace_back("after", *tree(a.after));
            } else if constexpr (std::is_same_v<T, ta::Import> || std::is_same_v<T, ta::Revert>) {
                out.emplace_back("change", write_conditional_change(a.change));
            } else {
                out.emplace_back("clip_ids", *tree(a.clip_ids));
                out.emplace_back("name", a.name);
                out.emplace_back("child_id", a.child_id.to_string());
            }
            return {};
        },
        static_cast<const TimelineActionVariant&>(action));
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

js::Result<TimelineAction> read_action(const Json& value) {
    if (!value.is_object()) {
        return std::unexpected(js::Error::invalid_type(describe(value), "internally tagged enum TimelineAction"));
    }
    auto type = required(value, "type");
    if (!type) return std::unexpected(std::move(type.error()));
    if (!(*type)->is_string()) {
        return std::unexpected(js::Error::invalid_type(describe(**type), "variant identifier"));
    }
    const std::string& kind = (*type)->get_ref<const std::string&>();
    const auto at = std::find(kTimelineActionKinds.begin(), kTimelineActionKinds.end(), kind);
    if (at == kTimelineActionKinds.end()) return std::unexpected(js::Error::unknown_variant(kind, kTimelineActionKinds));
    namespace ta = timeline_action;
    switch (at - kTimelineActionKinds.begin()) {
        case 0: {
            auto m = required(value, "command");
            if (!m) return std::unexpected(std::move(m.error()));
            auto c = edit::read_buffered_edit_command(**m);
            if (!c) return std::unexpected(std::move(c.error()));
            return TimelineAction(ta::Edit{std::move(*c)});
        }
        case 1: {
            auto s = required_as<types::Sequence>(value, "sequence");
            if (!s) return std::unexpected(std::move(s.error()));
            auto i = required_as<std::uint64_t>(value, "index");
            if (!i) return std::unexpected(std::move(i.error()));
            return TimelineAction(ta::Create{std::move(*s), *i});
        }
        case 2: return TimelineAction(ta::Delete{});
        case 3: {
            auto n = required_as<std::string>(value, "name");
            if (!n) return std::unexpected(std::move(n.error()));
            return TimelineAction(ta::Rename{std::move(*n)});
        }
        case 4: {
            auto b = required_as<std::vector<utils::Uuid>>(value, "before");
            if (!b) return std::unexpected(std::move(b.error()));
            auto a = required_as<std::vector<utils::Uuid>>(value, "after");
            if (!a) return std::unexpected(std::move(a.error()));
            return TimelineAction(ta::Order{std::move(*b), std::move(*a)});
        }
        case 5:
        case 6: {
            auto m = required(value, "change");
            if (!m) return std::unexpected(std::move(m.error()));
            auto c = read_conditional_change(**m);
            if (!c) return std::unexpected(std::move(c.error()));
            if (kind == "Import") return TimelineAction(ta::Import{std::move(*c)});
            return TimelineAction(ta::Revert{std::move(*c)});
        }
        default: {
            auto ids = required_as<std::vector<utils::Uuid>>(value, "clip_ids");
            if (!ids) return std::unexpected(std::move(ids.error()));
            auto n = required_as<std::string>(value, "name");
            if (!n) return std::unexpected(std::move(n.error()));
            auto child = required_as<utils::Uuid>(value, "child_id");
            if (!child) return std::unexpected(std::move(child.error()));
            return TimelineAction(ta::Nest{std::move(*ids), std::move(*n), *child});
        }
    }
}

}  // namespace

TimelineAction edit_action(edit::EditCommand command) { return timeline_action::Edit{std::move(command)}; }

js::Result<std::vector<std::pair<std::string_view, Json>>> timeline_edit_members(const TimelineEdit& entry) {
    auto action = action_members(entry.action);
    if (!action) return std::unexpected(std::move(action.error()));
    Members out;
    out.reserve(action->size() + 2);
    out.emplace_back("id", entry.id.to_string());
    out.emplace_back("sequence_id", entry.sequence_id.to_string());
    for (auto& m : *action) out.push_back(std::move(m));
    return out;
}

js::Result<Json> write_timeline_edit(const TimelineEdit& entry) {
    auto members = timeline_edit_members(entry);
    if (!members) return std::unexpected(std::move(members.error()));
    Json out = Json::object();
    for (auto& [key, value] : *members) out[std::string(key)] = std::move(value);
    return out;
}

js::Result<TimelineEdit> read_timeline_edit(const Json& value) {
    if (!value.is_object()) return std::unexpected(js::Error::invalid_type(describe(value), "struct TimelineEdit"));
    TimelineEdit out;
    for (auto [key, slot] : {std::pair{"id", &out.id}, std::pair{"sequence_id", &out.sequence_id}}) {
        auto id = required_as<utils::Uuid>(value, key);
        if (!id) return std::unexpected(std::move(id.error()));
        *slot = *id;
    }
    auto action = read_action(value);
    if (!action) {
        // Name the variant whose member failed, as the typed reader would.
        return std::unexpected(std::move(action.error()));
    }
    out.action = std::move(*action);
    return out;
}

js::Result<Json> write_timeline_edits(std::span<const TimelineEdit> entries) {
    Json out = Json::array();
    for (const TimelineEdit& e : entries) {
        auto v = write_timeline_edit(e);
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
    }
    return out;
}

js::Result<std::vector<TimelineEdit>> read_timeline_edits(const Json& value) {
    if (!value.is_array()) return std::unexpected(js::Error::invalid_type(describe(value), "a sequence"));
    std::vector<TimelineEdit> out;
    out.reserve(value.size());
    for (const Json& e : value) {
        auto entry = read_timeline_edit(e);
        if (!entry) return std::unexpected(std::move(entry.error()));
        out.push_back(std::move(*entry));
    }
    return out;
}

Json preview_value(const edit::EditCommand& command) {
    js::Result<Json> written;
    if (const auto* v = std::get_if<edit::SetTrackVolume>(&command)) {
        written = edit::write_edit_command(
            edit::EditCommand(edit::SetTrackVolumeAnimated{v->track_id, types::Static<double>{v->volume}}));
    } else if (const auto* p = std::get_if<edit::SetTrackPan>(&command)) {
        written = edit::write_edit_command(
            edit::EditCommand(edit::SetTrackPanAnimated{p->track_id, types::Static<double>{p->pan}}));
    } else {
        written = edit::write_edit_command(command);
    }
    return written ? std::move(*written) : Json(nullptr);
}

std::string preview_key_value(const Json& value) {
    Json kept = Json::object();
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            if (key == "type" || key.ends_with("_id")) kept[key] = it.value();
        }
    }
    return kept.dump();
}

Json timeline_receipt(const TimelineEdit& entry, std::uint64_t base_revision) {
    const std::string id = entry.id.to_string();
    return Json{{"operation_id", id},
                {"base_revision", base_revision},
                {"payload", Json{{"kind", "timeline.receipt"}, {"edit_id", id}}}};
}

void append_timeline_receipts(Json& body, std::span<const TimelineEdit> entries, std::uint64_t base_revision) {
    Json& operations = body["operations"];
    if (!operations.is_array()) operations = Json::array();
    for (const TimelineEdit& e : entries) operations.push_back(timeline_receipt(e, base_revision));
}

}  // namespace tavik::state
