#pragma once
// A coordinate or length of a clip transform, in pixels or in percent of the
// dimension it applies to. The unit is part of the value: 50 px and 50 % are
// different values, and nothing here converts one into the other.
//
//   json::to_text(DimensionValue::px(12));   // {"unit":"px","value":12.0}
//   // read also from {"value":12,"unit":"px"} and ["px",12]

#include <iosfwd>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::json::detail {
class ValueReader;
}

namespace tavik::types {

enum class DimensionUnit { Px, Percent };

struct DimensionValue {
    DimensionUnit unit = DimensionUnit::Px;
    double value = 0;

    static constexpr DimensionValue px(double v) { return {DimensionUnit::Px, v}; }
    static constexpr DimensionValue percent(double v) { return {DimensionUnit::Percent, v}; }

    friend bool operator==(const DimensionValue&, const DimensionValue&) = default;
};

// "Px(12.0)", "Percent(50.0)".
std::string to_debug_string(const DimensionValue& d);
std::ostream& operator<<(std::ostream& os, const DimensionValue& d);

}  // namespace tavik::types

// Adjacently tagged: the unit under "unit", the number under "value", in
// either order (a value that comes first is kept until the unit is known).
template <>
struct tavik::json::Codec<tavik::types::DimensionValue> {
    static bool read(detail::TextReader& r, types::DimensionValue& out);
    static bool read(detail::ValueReader& r, types::DimensionValue& out);

    template <class W>
    static bool write(W& w, const types::DimensionValue& d) {
        w.begin_object();
        if (!w.key("unit") || !w.string(d.unit == types::DimensionUnit::Px ? "px" : "percent") ||
            !w.key("value") || !w.f64(d.value)) {
            return false;
        }
        w.end_object();
        return true;
    }
};
