// The value-tree reader and writer.

#include "utils/json/value.hpp"

#include <cmath>

#include "utils/json/detail/utf8.hpp"

namespace tavik::json {
namespace detail {

std::string describe_node(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: return "null";
        case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer: {
            const auto i = v.get<std::int64_t>();
            return i >= 0 ? describe_unsigned(static_cast<std::uint64_t>(i)) : describe_integer(i);
        }
        case nlohmann::json::value_t::number_unsigned: return describe_unsigned(v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return describe_float(v.get<double>());
        case nlohmann::json::value_t::string: return describe_string(v.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
    }
    return "null";
}

Error non_finite_value_error(double value) {
    return Error::invalid_value(describe_float(value), "a finite number");
}

bool ValueReader::number(Number& n, std::string_view expecting) {
    switch (cur_->type()) {
        case nlohmann::json::value_t::number_unsigned:
            n.kind = Number::U64;
            n.u = cur_->get<std::uint64_t>();
            return true;
        case nlohmann::json::value_t::number_integer: {
            const auto i = cur_->get<std::int64_t>();
            if (i >= 0) {
                n.kind = Number::U64;
                n.u = static_cast<std::uint64_t>(i);
            } else {
                n.kind = Number::I64;
                n.i = i;
            }
            return true;
        }
        case nlohmann::json::value_t::number_float:
            n.kind = Number::F64;
            n.f = cur_->get<double>();
            // A tree may hold what JSON text cannot: stop it here.
            if (!std::isfinite(n.f)) return fail(non_finite_value_error(n.f));
            return true;
        default: return invalid_type(expecting);
    }
}

bool ValueReader::identifier(const nlohmann::json& v, const NameTable& names, std::size_t& index) {
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        index = names.find(s);
        if (index == names.count) return fail(Error::unknown_variant(s, names.expected));
        return true;
    }
    // Only buffered members may name a variant by its position.
    if (buffered_ && (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))) {
        Number n;
        n.kind = Number::U64;
        n.u = v.get<std::uint64_t>();
        if (n.u < names.count) {
            index = static_cast<std::size_t>(n.u);
            return true;
        }
        return fail(variant_index_error(n, names.count));
    }
    return fail(Error::invalid_type(describe_node(v), "variant identifier"));
}

bool ValueReader::read_enum(const NameTable& names, std::size_t& index, std::string_view wrong_type) {
    if (cur_->is_string()) return identifier(*cur_, names, index);
    if (!cur_->is_object()) {
        return fail(Error::invalid_type(describe_node(*cur_), wrong_type.empty() ? "string or map" : wrong_type));
    }
    if (cur_->size() != 1) return fail(Error::invalid_value("map", "map with a single key"));
    const auto it = cur_->begin();
    if (!identifier(nlohmann::json(it.key()), names, index)) return false;
    const nlohmann::json& unit = it.value();
    if (unit.is_null()) return true;
    if (buffered_ && unit.is_object() && unit.empty()) return true;
    return fail(Error::invalid_type(describe_node(unit), "unit"));
}

bool ValueReader::find_tag(std::string_view tag, std::string_view expecting, const NameTable& names,
                           std::size_t& index) {
    if (cur_->is_object()) {
        const auto it = cur_->find(tag);
        if (it == cur_->end()) return fail(Error::missing_field(tag));
        return identifier(it.value(), names, index);
    }
    if (cur_->is_array()) {
        if (cur_->empty()) return fail(Error::missing_field(tag));
        return identifier((*cur_)[0], names, index);
    }
    return fail(Error::invalid_type(describe_node(*cur_), expecting));
}

bool ValueReader::read_tree(nlohmann::json& out) {
    // Checks depth and finiteness while copying.
    struct Walk {
        ValueReader& r;
        bool copy(const nlohmann::json& v, nlohmann::json& out, int depth) {
            switch (v.type()) {
                case nlohmann::json::value_t::number_float:
                    if (!std::isfinite(v.get<double>())) {
                        return r.fail(non_finite_value_error(v.get<double>()));
                    }
                    out = v;
                    return true;
                case nlohmann::json::value_t::array:
                    if (depth == 0) return r.fail(Error("recursion limit exceeded"));
                    out = nlohmann::json::array();
                    for (const auto& e : v) {
                        if (!copy(e, out.emplace_back(), depth - 1)) return false;
                    }
                    return true;
                case nlohmann::json::value_t::object:
                    if (depth == 0) return r.fail(Error("recursion limit exceeded"));
                    out = nlohmann::json::object();
                    for (auto it = v.begin(); it != v.end(); ++it) {
                        if (!copy(it.value(), out[it.key()], depth - 1)) return false;
                    }
                    return true;
                default: out = v; return true;
            }
        }
    } walk{*this};
    return walk.copy(*cur_, out, depth_ - 1);
}

bool ValueWriter::f64(double v) {
    if (!std::isfinite(v)) return non_finite_null_ ? null() : fail(non_finite_error(v));
    slot() = v;
    return true;
}

bool ValueWriter::key(std::string_view k) {
    if (!valid_utf8(k)) return fail(invalid_utf8_error());
    cursor_.set_key(k);
    return true;
}

bool ValueWriter::string(std::string_view s) {
    if (!valid_utf8(s)) return fail(invalid_utf8_error());
    slot() = std::string(s);
    return true;
}

}  // namespace detail

Result<std::string> to_canonical_json(const nlohmann::json& value) {
    std::string out;
    detail::StringBuffer buffer(out);
    detail::BufferedTextWriter w(buffer, false);
    w.write_canonical_numbers();
    if (!detail::write_tree(w, value)) return std::unexpected(w.take_error());
    buffer.finish();
    return out;
}

Result<nlohmann::json> parse_value(std::string_view text) { return from_text<nlohmann::json>(text); }

}  // namespace tavik::json
