#pragma once
// Element identity in an HTML graphic: the `data-el` addresses every
// editable element carries, the mark that a person has edited the graphic,
// the elements that follow a tracked point, and two attribute readers.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphic_document_tags.hpp"

namespace tavik::graphic_document::elements {

inline constexpr std::string_view kAddressPrefix = "tavik-el-";

// Tags that never get an address.
bool is_structural(std::string_view tag_name);

// Every editable element carries a unique `data-el`; addresses once written
// are kept. Fails only with "not a graphic document".
std::expected<std::string, std::string> ensure_editable_ids(std::string_view text);

struct TrackedPath {
    std::string track;
    std::string clip;
    std::string points;
    bool operator==(const TrackedPath&) const = default;
};
std::vector<TrackedPath> tracked_paths(std::string_view text);

bool is_user_edited(std::string_view text);
std::string mark_user_edited(std::string_view text);

std::expected<bool, std::string> is_number_variable_element(std::string_view text, std::string_view address);

// The first attribute's raw value, trimmed, as a finite decimal number.
std::optional<double> number_attr(std::string_view text, const tags::Tag& tag, std::string_view name);

// The decoded `data-label` (empty when bare), else the fallback.
std::string label(std::string_view text, const tags::Tag& tag, std::string_view fallback);

}  // namespace tavik::graphic_document::elements
