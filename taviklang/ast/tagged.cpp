#include "taviklang/ast/tagged_read.hpp"

namespace taviklang::ast::tagged {

using tavik::json::Error;

bool read_name(Reader& r, std::span<const std::string_view> names, std::size_t& index,
               const nlohmann::json*& content) {
    const nlohmann::json& v = r.current();
    std::string_view name;
    content = nullptr;
    if (v.is_string()) {
        name = v.get_ref<const std::string&>();
    } else if (v.is_object()) {
        if (v.size() != 1) return r.fail(Error::invalid_value("map", "map with a single key"));
        const auto it = v.begin();
        name = it.key();
        content = &it.value();
    } else {
        return r.fail(Error::invalid_type(tavik::json::detail::describe_node(v), "string or map"));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            index = i;
            return true;
        }
    }
    return r.fail(Error::unknown_variant(name, names));
}

bool fail_missing_content(Reader& r, std::string_view expected_kind) {
    return r.fail(Error::invalid_type("unit variant", expected_kind));
}

}  // namespace taviklang::ast::tagged
