#include "graphic_document_elements.hpp"

#include <string>
#include <unordered_set>

#include "graphic_document.hpp"
#include "graphic_document_text.hpp"
#include "html_composition/engine.hpp"

namespace tavik::graphic_document::elements {

using tags::ByteRange;
using tags::Tag;

namespace {

const Tag* root_of(const std::vector<Tag>& all) {
    for (const auto& tag : all) {
        if (tag.attr_index("data-composition-id")) return &tag;
    }
    return nullptr;
}

}  // namespace

bool is_structural(std::string_view name) {
    return name == "html" || name == "head" || name == "body" || name == "meta" || name == "link" ||
           name == "style" || name == "title" || name == "script";
}

std::expected<std::string, std::string> ensure_editable_ids(std::string_view text) {
    if (!html_composition::parse(text)) return std::unexpected(std::string(kNotAGraphic));
    const auto all = tags::start_tags(text);

    std::unordered_set<std::string> taken;
    for (const auto& tag : all) {
        if (auto raw = tag.attr(text, "data-el"); raw && !raw->empty()) taken.emplace(*raw);
    }

    std::unordered_set<std::string> seen;
    std::vector<std::pair<ByteRange, std::string>> edits;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Tag& tag = all[i];
        const auto index = tag.attr_index("data-el");
        const auto raw = tag.attr(text, "data-el");
        if (is_structural(tag.name)) {
            if (raw) seen.emplace(*raw);
            continue;
        }
        if (raw && !raw->empty() && !seen.contains(std::string(*raw))) {
            seen.emplace(*raw);
            continue;
        }
        std::size_t number = i + 1;
        std::string candidate;
        while (true) {
            candidate = std::string(kAddressPrefix) + std::to_string(number);
            if (!taken.contains(candidate)) break;
            ++number;
        }
        taken.insert(candidate);
        std::string piece = " data-el=\"" + candidate + "\"";
        if (index) {
            edits.emplace_back(tag.attrs[*index].span, std::move(piece));
        } else {
            edits.emplace_back(ByteRange{tag.insert_at, tag.insert_at}, std::move(piece));
        }
    }
    if (edits.empty()) return std::string(text);
    return tags::apply_edits(text, std::move(edits));
}

std::vector<TrackedPath> tracked_paths(std::string_view text) {
    std::vector<TrackedPath> out;
    for (const auto& tag : tags::start_tags(text)) {
        auto track = tag.attr_value("data-track");
        auto clip = tag.attr_value("data-track-clip");
        auto points = tag.attr_value("data-track-points");
        if (track && clip && points) out.push_back({std::move(*track), std::move(*clip), std::move(*points)});
    }
    return out;
}

bool is_user_edited(std::string_view text) {
    const auto all = tags::start_tags(text);
    const Tag* root = root_of(all);
    return root != nullptr && root->attr_index("data-user-edited").has_value();
}

std::string mark_user_edited(std::string_view text) {
    const auto all = tags::start_tags(text);
    const Tag* root = root_of(all);
    if (root == nullptr || root->attr_index("data-user-edited")) return std::string(text);
    return tags::set_attrs(text, *root, {{"data-user-edited", std::string("true")}});
}

std::expected<bool, std::string> is_number_variable_element(std::string_view text, std::string_view address) {
    const auto all = tags::start_tags(text);
    auto found = find_element(text, all, address);
    if (!found) return std::unexpected(std::move(found.error()));
    auto kind = all[*found].attr(text, "data-var-type");
    return kind && *kind == "number";
}

std::optional<double> number_attr(std::string_view text, const Tag& tag, std::string_view name) {
    auto raw = tag.attr(text, name);
    if (!raw) return std::nullopt;
    return text::parse_decimal(text::trim_unicode_space(*raw));
}

std::string label(std::string_view text, const Tag& tag, std::string_view fallback) {
    (void)text;
    if (auto i = tag.attr_index("data-label")) return tag.attrs[*i].value.value_or(std::string{});
    return std::string(fallback);
}

}  // namespace tavik::graphic_document::elements
