// Reading dimension values: the adjacently tagged form, following the
// reference reader's walk over the object's entries.

#include "types/spatial/dimension.hpp"

#include <array>
#include <ostream>

#include "types/animation.hpp"
#include "utils/json/value.hpp"

namespace tavik::types {
namespace {

constexpr std::string_view kExpecting = "adjacently tagged enum DimensionValue";
constexpr std::array<std::string_view, 2> kUnits{"px", "percent"};

template <class R>
bool unit_named(R& r, std::string_view s, DimensionUnit& out) {
    if (s == kUnits[0]) {
        out = DimensionUnit::Px;
    } else if (s == kUnits[1]) {
        out = DimensionUnit::Percent;
    } else {
        return r.fail(json::Error::unknown_variant(s, kUnits));
    }
    return true;
}

template <class R>
bool read_unit(R& r, DimensionUnit& out) {
    if (!r.buffered()) {
        return r.read_str("variant identifier", [&](std::string_view s) { return unit_named(r, s, out); });
    }
    // Buffered content may also name the unit by its position.
    nlohmann::json id;
    if (!json::Codec<nlohmann::json>::read(r, id)) return false;
    if (id.is_string()) return unit_named(r, id.get_ref<const std::string&>(), out);
    if (id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0)) {
        json::detail::Number n;
        n.u = id.get<std::uint64_t>();
        if (n.u >= kUnits.size()) return r.fail(json::detail::variant_index_error(n, kUnits.size()));
        out = n.u == 0 ? DimensionUnit::Px : DimensionUnit::Percent;
        return true;
    }
    return r.fail(json::Error::invalid_type(json::detail::describe_node(id), "variant identifier"));
}

enum class Known { End, Unit, Value };

// The next "unit" or "value" key, skipping every other entry.
template <class Map>
bool next_known(Map& map, Known& out) {
    std::string_view key;
    for (;;) {
        const int k = map.next(key);
        if (k < 0) return false;
        if (k == 0) {
            out = Known::End;
            return true;
        }
        if (key == "unit") {
            out = Known::Unit;
            return true;
        }
        if (key == "value") {
            out = Known::Value;
            return true;
        }
        if (!map.skip()) return false;
    }
}

template <class R, class Map>
bool read_object(R& r, Map& map, DimensionValue& out) {
    Known first;
    if (!next_known(map, first)) return false;
    if (first == Known::End) return r.fail(json::Error::missing_field("unit"));
    Known second;
    if (first == Known::Unit) {
        if (!map.value() || !read_unit(r, out.unit) || !next_known(map, second)) return false;
        if (second == Known::End) return r.fail(json::Error::missing_field("value"));
        if (second == Known::Unit) return r.fail(json::Error::duplicate_field("unit"));
        if (!map.value() || !r.read_f64(out.value)) return false;
    } else {
        nlohmann::json kept;
        if (!map.value() || !json::Codec<nlohmann::json>::read(r, kept) || !next_known(map, second)) {
            return false;
        }
        if (second == Known::End) return r.fail(json::Error::missing_field("unit"));
        if (second == Known::Value) return r.fail(json::Error::duplicate_field("value"));
        if (!map.value() || !read_unit(r, out.unit)) return false;
        auto number = json::from_value<double>(kept);
        if (!number) return r.fail(json::Error(number.error().message()));
        out.value = *number;
    }
    // Both read: only unknown keys may follow.
    Known rest;
    if (!next_known(map, rest)) return false;
    if (rest == Known::End) return true;
    return r.fail(json::Error::duplicate_field(rest == Known::Unit ? "unit" : "value"));
}

template <class R, class Seq>
bool read_array(R& r, Seq& seq, DimensionValue& out) {
    int k = seq.next();
    if (k < 0) return false;
    if (k == 0) return r.fail(json::Error::invalid_length(0, kExpecting));
    if (!read_unit(r, out.unit)) return false;
    k = seq.next();
    if (k < 0) return false;
    if (k == 0) return r.fail(json::Error::invalid_length(1, kExpecting));
    return r.read_f64(out.value);
}

template <class R>
bool read_dimension(R& r, DimensionValue& out) {
    return r.read_struct(
        kExpecting, [&](auto& map) { return read_object(r, map, out); },
        [&](auto& seq) { return read_array(r, seq, out); });
}

}  // namespace

std::string to_debug_string(const DimensionValue& d) {
    return (d.unit == DimensionUnit::Px ? "Px(" : "Percent(") + to_debug_string(d.value) + ")";
}

std::ostream& operator<<(std::ostream& os, const DimensionValue& d) { return os << to_debug_string(d); }

}  // namespace tavik::types

namespace tavik::json {

bool Codec<types::DimensionValue>::read(detail::TextReader& r, types::DimensionValue& out) {
    return types::read_dimension(r, out);
}
bool Codec<types::DimensionValue>::read(detail::ValueReader& r, types::DimensionValue& out) {
    return types::read_dimension(r, out);
}

}  // namespace tavik::json
