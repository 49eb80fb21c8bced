#pragma once
// The descriptive tags written into the exported container; texts are kept
// exactly as entered.

#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::types::export_ {

struct ExportMetadata {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> comment;
    std::optional<std::string> copyright;
    friend bool operator==(const ExportMetadata&, const ExportMetadata&) = default;
};

}  // namespace tavik::types::export_

template <>
struct tavik::json::Codec<tavik::types::export_::ExportMetadata>
    : tavik::json::Record<tavik::types::export_::ExportMetadata, "ExportMetadata"> {
    using M = tavik::types::export_::ExportMetadata;
    static constexpr auto fields = std::tuple{
        field<"title">(&M::title).with_default().skip_if_absent(),
        field<"artist">(&M::artist).with_default().skip_if_absent(),
        field<"comment">(&M::comment).with_default().skip_if_absent(),
        field<"copyright">(&M::copyright).with_default().skip_if_absent(),
    };
};

// Compiled once, in metadata.cpp.
TAVIK_JSON_EXTERN(tavik::types::export_::ExportMetadata);
