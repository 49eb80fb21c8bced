#pragma once
// The per-kind operations that the generated parts define and the generated
// table collects, in position order, with the 189 accepted names.

#include <array>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "edit/edit_command.hpp"
#include "utils/json/detail/names.hpp"

namespace tavik::json::detail {
class ValueReader;
class ValueWriter;
}  // namespace tavik::json::detail

namespace tavik::commands::edit::detail {

struct KindOps {
    bool (*read)(json::detail::ValueReader&, EditCommand&);       // the fields, tag consumed
    bool (*write)(json::detail::ValueWriter&, const EditCommand&);  // the fields, into an open object
    std::string (*debug)(const EditCommand&);
    nlohmann::json (*schema)();
    void (*make)(EditCommand&);  // the kind with every field at its initial value
};

extern const std::array<KindOps, kKindCount> kKindOps;
extern const json::detail::NameTable kKindTable;
extern const std::array<std::span<const FieldInfo>, kKindCount> kKindFields;

}  // namespace tavik::commands::edit::detail
