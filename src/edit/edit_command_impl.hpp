#pragma once
// What the generated parts compile once per kind: its debug text and its
// schema, both derived from the kind's field table.

#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "edit/edit_command.hpp"
#include "types/debug_struct.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::edit::detail {

template <class T>
constexpr bool is_optional_v = json::is_optional<T>::value;
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_box : std::false_type {};
template <class T>
struct is_box<Box<T>> : std::true_type {};

template <class T>
concept PlainEnum = std::is_enum_v<T> && requires { json::Codec<T>::variants; };

template <class T>
concept HasDebug = requires(const T& v) { to_debug_string(v); };

// ---- debug text -----------------------------------------------------------

template <class T>
std::string debug_value(const T& v) {
    if constexpr (std::is_same_v<T, utils::Uuid>) {
        return types::debug_uuid(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return types::debug_quoted(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        return types::debug_bool(v);
    } else if constexpr (std::is_same_v<T, float>) {
        return types::debug_f32(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return types::to_debug_string(v);
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(v);
    } else if constexpr (std::is_same_v<T, Index>) {
        return std::to_string(v.value);
    } else if constexpr (is_optional_v<T>) {
        return v ? "Some(" + debug_value(*v) + ")" : std::string("None");
    } else if constexpr (is_vector<T>::value) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            out += debug_value(v[i]);
        }
        return out + "]";
    } else if constexpr (is_box<T>::value) {
        return debug_value(*v);
    } else if constexpr (HasDebug<T>) {
        return to_debug_string(v);
    } else if constexpr (PlainEnum<T>) {
        // The declared name: the JSON name with a capital first letter
        // ("off" prints Off, "video" Video).
        std::string name = types::debug_enum(v);
        if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
        return name;
    } else {
        // Records without a debug text of their own show as their JSON.
        auto text = json::to_text(v);
        return text ? *text : std::string("<unwritable>");
    }
}

template <class K>
std::string debug_kind(std::string_view name, const K& k) {
    types::DebugStruct d(name);
    const auto& fields = json::Codec<K>::fields;
    std::apply([&](const auto&... f) { (d.field(f.key, debug_value(k.*(f.member))), ...); }, fields);
    if constexpr (std::tuple_size_v<std::remove_cvref_t<decltype(fields)>> == 0) {
        return std::string(name);
    } else {
        return d.finish();
    }
}

// ---- schema -----------------------------------------------------------------

template <class T>
nlohmann::json schema_of() {
    if constexpr (std::is_same_v<T, utils::Uuid>) {
        return {{"type", "string"}, {"format", "uuid"}};
    } else if constexpr (std::is_same_v<T, types::Time>) {
        return {{"type", "object"},
                {"properties",
                 {{"num", {{"type", "integer"}}},
                  {"den", {{"type", "integer"}, {"minimum", 0}, {"maximum", 4294967295ULL}}}}},
                {"required", {"num", "den"}}};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return {{"type", "string"}};
    } else if constexpr (std::is_same_v<T, bool>) {
        return {{"type", "boolean"}};
    } else if constexpr (std::is_floating_point_v<T>) {
        return {{"type", "number"}};
    } else if constexpr (std::is_integral_v<T>) {
        return {{"type", "integer"},
                {"minimum", static_cast<long long>(std::numeric_limits<T>::min())},
                {"maximum", static_cast<unsigned long long>(std::numeric_limits<T>::max())}};
    } else if constexpr (std::is_same_v<T, Index>) {
        return {{"type", "integer"}, {"minimum", 0}};
    } else if constexpr (is_optional_v<T>) {
        return {{"anyOf", nlohmann::json::array({nlohmann::json{{"type", "null"}}, schema_of<typename T::value_type>()})}};
    } else if constexpr (is_vector<T>::value) {
        return {{"type", "array"}, {"items", schema_of<typename T::value_type>()}};
    } else if constexpr (is_box<T>::value) {
        return schema_of<std::remove_cvref_t<decltype(*std::declval<const T&>())>>();
    } else if constexpr (PlainEnum<T>) {
        nlohmann::json names = nlohmann::json::array();
        for (const auto& v : json::Codec<T>::variants) names.push_back(std::string(v.name));
        return {{"type", "string"}, {"enum", names}};
    } else if constexpr (std::is_same_v<T, sequence::KeyframeValue>) {
        return {{"type", "object"},
                {"properties", {{"kind", {{"type", "string"}, {"enum", {"Float", "Dimension"}}}}}},
                {"required", {"kind", "value"}}};
    } else if constexpr (requires { json::Codec<T>::fields; } || requires { json::Codec<T>::tags; }) {
        // Records of other subsystems are checked by their own readers.
        return {{"type", "object"}};
    } else {
        return nlohmann::json::object();
    }
}

template <class K>
nlohmann::json kind_schema(std::string_view name) {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array({"type"});
    properties["type"] = {{"type", "string"}, {"enum", {std::string(name)}}};
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using M = typename std::remove_cvref_t<decltype(f)>::Member;
                    properties[std::string(f.key)] = schema_of<M>();
                    if (!is_optional_v<M> && !f.has_default) required.push_back(std::string(f.key));
                }(),
                ...);
        },
        json::Codec<K>::fields);
    return {{"type", "object"}, {"properties", properties}, {"required", required}};
}

}  // namespace tavik::commands::edit::detail
