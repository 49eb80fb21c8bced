#pragma once
// The JSON form of the syntax tree's clip-level records (colour grade,
// audio, effects, masks, opacity, blend mode), as interchange metadata
// carries them: value trees with sorted keys, absent values as null, numbers
// that are not finite written as null, records also read from arrays of
// their fields.
//
//   tavik::json::Result<nlohmann::json> tree = ast::to_json(color_ops);
//   tavik::json::Result<ast::ColorOps> back = ast::from_json<ast::ColorOps>(*tree);
//   back.error().message();  // "missing field `mute`", no position

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace taviklang::ast {

namespace json_detail {

// The value-tree writer, except that a number JSON cannot hold becomes null
// instead of failing the write.
class TreeWriter : public tavik::json::detail::ValueWriter {
public:
    bool f64(double v) { return std::isfinite(v) ? ValueWriter::f64(v) : null(); }
    bool f32(float v) { return f64(static_cast<double>(v)); }
};

// The reader's messages in this form's wording: null is a "unit value" and a
// floating-point value always shows a decimal point ("floating point `2.0`").
tavik::json::Error reword(tavik::json::Error error);

}  // namespace json_detail

// Fails only on text that is not UTF-8.
template <class T>
tavik::json::Result<nlohmann::json> to_json(const T& value) {
    json_detail::TreeWriter w;
    if (!tavik::json::Codec<T>::write(w, value)) return std::unexpected(w.take_error());
    return w.take();
}

// All or nothing: the first error ends the read.
template <class T>
tavik::json::Result<T> from_json(const nlohmann::json& value) {
    tavik::json::detail::ValueReader r(value, false);
    tavik::json::Result<T> out{std::in_place};
    if (!tavik::json::Codec<T>::read(r, *out)) {
        return std::unexpected(json_detail::reword(r.take_error()));
    }
    return out;
}

}  // namespace taviklang::ast
