#include "types/command_types.hpp"

#include "types/animation.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::sequence {

std::string to_debug_string(const KeyframeValue& value) {
    if (const double* f = std::get_if<double>(&value)) {
        return "Float(" + types::to_debug_string(*f) + ")";
    }
    return "Dimension(" + types::to_debug_string(std::get<types::DimensionValue>(value)) + ")";
}

std::string to_debug_string(const TimeRange& range) {
    return "TimeRange { start: " + types::to_debug_string(range.start) +
           ", end: " + types::to_debug_string(range.end) + " }";
}

}  // namespace tavik::commands::sequence

namespace tavik::json {

namespace {

enum class KeyframeValueKind : std::uint8_t { Float, Dimension };

}  // namespace

template <>
struct Codec<KeyframeValueKind> : Enum<KeyframeValueKind, "KeyframeValueKind"> {
    static constexpr auto variants = names<KeyframeValueKind>(
        {{KeyframeValueKind::Float, "Float"}, {KeyframeValueKind::Dimension, "Dimension"}});
};

namespace {

// Inside a command the kind may also stand as its position (0 Float,
// 1 Dimension), as the command's own tag may in buffered content.
bool read_kind(detail::ValueReader& r, const nlohmann::json& node, KeyframeValueKind& out) {
    if (node.is_number_unsigned() || (node.is_number_integer() && node.get<std::int64_t>() >= 0)) {
        const auto n = node.get<std::uint64_t>();
        if (n < 2) {
            out = n == 0 ? KeyframeValueKind::Float : KeyframeValueKind::Dimension;
            return true;
        }
        return r.fail(Error::invalid_value("integer `" + std::to_string(n) + "`",
                                           "variant index 0 <= i < 2"));
    }
    detail::ValueReader tag(node, r.buffered());
    if (!Codec<KeyframeValueKind>::read(tag, out)) return r.fail(tag.take_error());
    return true;
}

bool read_payload(detail::ValueReader& r, KeyframeValueKind kind, const nlohmann::json& node,
                  commands::sequence::KeyframeValue& out) {
    detail::ValueReader inner(node, r.buffered());
    bool ok = false;
    if (kind == KeyframeValueKind::Float) {
        ok = Codec<double>::read(inner, out.emplace<double>());
    } else {
        ok = Codec<types::DimensionValue>::read(inner, out.emplace<types::DimensionValue>());
    }
    return ok || r.fail(inner.take_error());
}

}  // namespace

bool Codec<commands::sequence::KeyframeValue>::read(detail::ValueReader& r,
                                                    commands::sequence::KeyframeValue& out) {
    const nlohmann::json& node = r.current();
    const std::string_view expecting = "adjacently tagged enum KeyframeValue";
    if (node.is_array()) {
        if (node.size() != 2) {
            return r.fail(Error::invalid_length(node.size(), "tuple of 2 elements"));
        }
        KeyframeValueKind kind{};
        if (!read_kind(r, node[0], kind)) return false;
        return read_payload(r, kind, node[1], out);
    }
    if (!node.is_object()) return r.fail(Error::invalid_type(detail::describe_node(node), expecting));
    // The members come sorted (`kind` before `value`); a value met first is
    // kept until the kind is known.
    std::optional<KeyframeValueKind> kind;
    const nlohmann::json* value = nullptr;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (it.key() == "kind") {
            if (kind) return r.fail(Error::duplicate_field("kind"));
            KeyframeValueKind k{};
            if (!read_kind(r, it.value(), k)) return false;
            kind = k;
        } else if (it.key() == "value") {
            if (value) return r.fail(Error::duplicate_field("value"));
            value = &it.value();
        }
    }
    if (!kind) return r.fail(Error::missing_field("kind"));
    if (!value) return r.fail(Error::missing_field("value"));
    return read_payload(r, *kind, *value, out);
}

}  // namespace tavik::json

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::sequence::TimeRange);
