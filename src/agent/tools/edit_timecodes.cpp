#include "agent/tools/edit_timecodes.hpp"

#include <cmath>
#include <numeric>

#include "agent/tools/edit_schema.hpp"
#include "types/timecode.hpp"
#include "utils/debug_quote.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::edit_timecodes {

namespace {

constexpr double kLargestFrameCount = 4.0e18;

bool number_typed(const nlohmann::json& node) {
    if (!node.is_object()) return false;
    auto type = node.find("type");
    if (type == node.end()) return false;
    if (type->is_string()) return type->get_ref<const std::string&>() == "number";
    if (type->is_array()) {
        for (const auto& t : *type) {
            if (t.is_string() && t.get_ref<const std::string&>() == "number") return true;
        }
    }
    return false;
}

bool seconds_field(std::string_view field, std::string_view path) {
    if (field.size() > 4 && field.ends_with("_sec")) return true;
    return ends_with_any(path, {"SetFreezeFrame.freeze_at", "SetAudioRemix.target_duration"});
}

bool source_time(std::string_view field, std::string_view path) {
    if (field.find("source") != std::string_view::npos) return true;
    const std::size_t last = path.rfind('.');
    if (last != std::string_view::npos) {
        const std::string_view before = path.substr(0, last);
        const std::size_t previous = before.rfind('.');
        const std::string_view segment = previous == std::string_view::npos ? before : before.substr(previous + 1);
        if (segment.find("source") != std::string_view::npos) return true;
    }
    return ends_with_any(path, {"SlipClip.delta", "SetFreezeFrame.freeze_at", "LinkCueToClip.offset_in",
                                "LinkCueToClip.offset_out", "anchor.offset_in", "anchor.offset_out"});
}

double command_whole_rate(double rate) {
    if (!std::isfinite(rate)) return 1;
    return std::max(1.0, std::round(rate));
}

nlohmann::json time_value(const types::Time& t) { return {{"den", t.den}, {"num", t.num}}; }

std::optional<utils::Uuid> uuid_member(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return utils::Uuid::parse(found->get_ref<const std::string&>());
}

std::optional<utils::Uuid> media_of_object(const nlohmann::json& object, const Clocks& clocks,
                                           std::optional<utils::Uuid> inherited) {
    if (auto id = uuid_member(object, "media_ref")) return id;
    if (auto id = uuid_member(object, "media_id")) return id;
    if (auto clip = uuid_member(object, "clip_id")) {
        if (auto found = clocks.media_by_clip.find(*clip); found != clocks.media_by_clip.end()) return found->second;
    }
    return inherited;
}

// The alternative resolved for the tag test: its own node or its $ref's.
const nlohmann::json& tag_test_node(const nlohmann::json& alternative) {
    if (alternative.is_object()) {
        if (auto ref = alternative.find("$ref"); ref != alternative.end() && ref->is_string()) {
            return *edit_schema::definition(ref->get_ref<const std::string&>()).second;
        }
    }
    return alternative;
}

bool tagged_by(const nlohmann::json& alternative, const nlohmann::json& object) {
    if (!alternative.is_object()) return false;
    if (auto properties = alternative.find("properties"); properties != alternative.end() && properties->is_object()) {
        for (const auto& [key, member] : object.items()) {
            auto property = properties->find(key);
            if (property == properties->end() || !property->is_object()) continue;
            auto names = property->find("enum");
            if (names != property->end() && names->is_array() && names->size() == 1 && (*names)[0] == member) {
                return true;
            }
        }
    }
    if (auto all_of = alternative.find("allOf"); all_of != alternative.end() && all_of->is_array()) {
        for (const auto& part : *all_of) {
            if (tagged_by(tag_test_node(part), object)) return true;
        }
    }
    return false;
}

const nlohmann::json* chosen_alternative(const nlohmann::json& alternatives, const nlohmann::json& value) {
    if (!alternatives.is_array()) return nullptr;
    if (value.is_object()) {
        for (const auto& alternative : alternatives) {
            if (tagged_by(tag_test_node(alternative), value)) return &alternative;
        }
    }
    for (const auto& alternative : alternatives) {
        if (!alternative.is_object()) continue;
        auto type = alternative.find("type");
        if (type != alternative.end() && type->is_string() && type->get_ref<const std::string&>() == "null") continue;
        return &alternative;
    }
    return nullptr;
}

std::expected<void, std::string> time_in_place(nlohmann::json& value, std::string_view field, const std::string& path,
                                               const std::optional<utils::Uuid>& media, const Clocks& clocks) {
    if (!value.is_string()) return {};
    auto time = one_timecode(value.get_ref<const std::string&>(), field, path, media, clocks);
    if (!time) return std::unexpected(std::move(time.error()));
    value = time_value(*time);
    return {};
}

nlohmann::json text_with_note() { return {{"description", time_note()}, {"type", "string"}}; }

}  // namespace

Clocks clocks_for(const types::Sequence& sequence, const std::vector<types::MediaItem>& media) {
    Clocks clocks;
    clocks.sequence_rate = sequence.fps > 0 ? sequence.fps : 30;
    for (const auto& item : media) clocks.rate_by_media[item.id] = item.media_info.fps;
    for (const auto& track : sequence.tracks) {
        for (const auto& clip : track.clips) {
            if (const auto* media_clip = clip.get_if<types::clip::Clip>()) {
                clocks.media_by_clip[media_clip->id] = media_clip->media_ref;
            }
        }
    }
    return clocks;
}

const std::string& time_note() {
    static const std::string note =
        "A time is the timecode HH:MM:SS:FF the screens show (a leading - for a move back). A source time counts "
        "on its media's frames: a field whose name has \"source\" or sits in a list or object named so (a speed "
        "ramp's source_points), SlipClip's delta, SetFreezeFrame's freeze_at, and a caption's offsets on the clip "
        "it is linked to. Every other time counts on the sequence's.";
    return note;
}

bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (path == name) return true;
        if (path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

std::expected<types::Time, std::string> one_timecode(std::string_view text, std::string_view field,
                                                     std::string_view path,
                                                     const std::optional<utils::Uuid>& media_in_view,
                                                     const Clocks& clocks) {
    double rate = clocks.sequence_rate;
    if (media_in_view && source_time(field, path)) {
        if (auto found = clocks.rate_by_media.find(*media_in_view);
            found != clocks.rate_by_media.end() && found->second > 0) {
            rate = found->second;
        }
    }
    auto refused = [&] {
        return std::string(path) + ": " + utils::debug_quoted(text) + " is not a timecode; write HH:MM:SS:FF";
    };
    std::string_view rest = utils::trim_unicode_space(text);
    const bool negative = rest.starts_with('-');
    if (negative) rest.remove_prefix(1);
    if (!(rate > 0) || !std::isfinite(rate)) return std::unexpected(refused());
    const auto seconds = types::timecode::parse(rest, rate);
    if (!seconds) return std::unexpected(refused());
    const double n = command_whole_rate(rate);
    const double whole_frames = std::round(n * *seconds);
    const double frames = std::ceil(rate * whole_frames / n - 0.000000001);
    if (!(std::abs(frames) < kLargestFrameCount)) return std::unexpected(refused());
    types::Time time = types::Time::from_frames(static_cast<std::int64_t>(frames), rate);
    if (negative && time.num != 0) time = types::Time::from_rational(-time.num, time.den);
    return time;
}

std::expected<void, std::string> times(nlohmann::json& value, const nlohmann::json& node, std::string_view field,
                                       const std::string& path, std::optional<utils::Uuid> media_in_view,
                                       const Clocks& clocks) {
    if (!node.is_object()) return {};
    // 1. Seconds held as a number.
    if (number_typed(node) && seconds_field(field, path)) {
        if (!value.is_string()) return {};
        auto time = one_timecode(value.get_ref<const std::string&>(), field, path, media_in_view, clocks);
        if (!time) return std::unexpected(std::move(time.error()));
        value = time->to_seconds();
        return {};
    }
    // 2. A reference: Time itself, or a definition walked in place.
    if (auto ref = node.find("$ref"); ref != node.end() && ref->is_string()) {
        auto [name, definition] = edit_schema::definition(ref->get_ref<const std::string&>());
        if (name == "Time") return time_in_place(value, field, path, media_in_view, clocks);
        return times(value, *definition, field, path, media_in_view, clocks);
    }
    // The schema spells Time inline where it has no definitions.
    if (edit_schema::is_time_schema(node)) return time_in_place(value, field, path, media_in_view, clocks);
    // 3. Compositions, lists, objects.
    if (auto all_of = node.find("allOf"); all_of != node.end() && all_of->is_array()) {
        for (const auto& part : *all_of) {
            auto done = times(value, part, field, path, media_in_view, clocks);
            if (!done) return done;
        }
    }
    for (const char* key : {"oneOf", "anyOf"}) {
        auto alternatives = node.find(key);
        if (alternatives == node.end()) continue;
        if (const nlohmann::json* chosen = chosen_alternative(*alternatives, value)) {
            auto done = times(value, *chosen, field, path, media_in_view, clocks);
            if (!done) return done;
        }
    }
    if (auto items = node.find("items"); items != node.end() && value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto done = times(value[i], *items, field, path + "[" + std::to_string(i) + "]", media_in_view, clocks);
            if (!done) return done;
        }
    }
    if (value.is_object()) {
        auto properties = node.find("properties");
        if (properties != node.end() && properties->is_object()) {
            const std::optional<utils::Uuid> media = media_of_object(value, clocks, media_in_view);
            for (auto member = value.begin(); member != value.end(); ++member) {
                const std::string& key = member.key();
                auto property = properties->find(key);
                if (property == properties->end()) continue;
                auto done = times(*member, *property, key, path + "." + key, media, clocks);
                if (!done) return done;
            }
        }
    }
    return {};
}

void as_timecodes(nlohmann::json& node, std::string_view field, const std::string& path) {
    if (!node.is_object()) return;
    if ((number_typed(node) && seconds_field(field, path)) || edit_schema::is_time_schema(node)) {
        node = text_with_note();
        return;
    }
    if (auto properties = node.find("properties"); properties != node.end() && properties->is_object()) {
        for (auto member = properties->begin(); member != properties->end(); ++member) {
            as_timecodes(*member, member.key(), path + "." + member.key());
        }
    }
    for (const char* key : {"allOf", "oneOf", "anyOf"}) {
        auto list = node.find(key);
        if (list == node.end() || !list->is_array()) continue;
        for (auto& member : *list) as_timecodes(member, field, path);
    }
    if (auto items = node.find("items"); items != node.end()) as_timecodes(*items, field, path + "[]");
}

}  // namespace tavik::commands::agent_tools::edit_timecodes
