#include "tavik-production-contract/validation.hpp"

#include <algorithm>
#include <charconv>

#include "tavik-production-contract/models/playlist.hpp"
#include "tavik-production-contract/models/vocabulary.hpp"
#include "utils/text.hpp"

namespace tavik::production_contract::validation {

namespace {

std::unexpected<std::string> fail(std::string_view label, std::string_view suffix) {
    return std::unexpected(std::string(label) + std::string(suffix));
}

bool is_digits(std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_vocabulary_color(std::string_view color) {
    static constexpr std::string_view colors[] = {"default", "gray", "brown", "orange", "yellow",
                                                  "green",   "blue", "purple", "pink",  "red"};
    return std::ranges::find(colors, color) != std::end(colors);
}

}  // namespace

// The JSON layer only yields valid UTF-8: every byte that does not continue
// a sequence starts one.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_safe_stable_id(std::string_view id) {
    if (id.empty() || id.size() > 256 || !utils::is_ascii_alnum(id.front())) return false;
    return std::ranges::all_of(
        id, [](char c) { return utils::is_ascii_alnum(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

Checked safe_id(std::string_view value, std::string_view label) {
    if (is_safe_stable_id(value)) return {};
    return fail(label, " must be a safe stable ID");
}

Checked required(std::string_view value, std::string_view label) {
    if (!utils::trim_unicode_space(value).empty()) return {};
    return fail(label, " must be non-blank");
}

Checked optional_id(const std::optional<std::string>& value, std::string_view label) {
    if (!value) return {};
    return safe_id(*value, label);
}

Checked vocabulary_id(std::string_view value, std::string_view label) {
    if (value.size() > 64) return fail(label, " is too long");
    return safe_id(value, label);
}

Checked calendar_date(std::string_view value, std::string_view label) {
    const auto digits = [&](std::size_t from, std::size_t count) { return is_digits(value.substr(from, count)); };
    if (value.size() == 10 && digits(0, 4) && value[4] == '-' && digits(5, 2) && value[7] == '-' && digits(8, 2)) {
        return {};
    }
    return fail(label, " must use YYYY-MM-DD");
}

Checked timestamps(std::string_view created_at, std::string_view updated_at) {
    if (auto ok = required(created_at, "created timestamp"); !ok) return ok;
    return required(updated_at, "updated timestamp");
}

std::expected<IdSet, std::string> unique_ids(std::span<const std::string> ids, std::string_view label) {
    const std::string id_label = std::string(label) + " ID";
    for (const std::string& id : ids) {
        if (auto ok = safe_id(id, id_label); !ok) return std::unexpected(std::move(ok.error()));
    }
    IdSet set;
    set.reserve(ids.size());
    for (const std::string& id : ids) set.insert(id);
    if (set.size() < ids.size()) return std::unexpected("Production " + std::string(label) + " IDs must be unique");
    return set;
}

Checked common_entity(std::string_view id, std::string_view created_by_user_id, std::uint64_t entity_revision,
                      const std::map<std::string, std::uint64_t>& field_revisions) {
    if (auto ok = safe_id(id, "Production entity ID"); !ok) return ok;
    if (auto ok = safe_id(created_by_user_id, "Production creator user ID"); !ok) return ok;
    const bool zero_field = std::ranges::any_of(field_revisions, [](const auto& entry) { return entry.second == 0; });
    if (entity_revision == 0 || zero_field) return std::unexpected(std::string("Production entity revisions must be positive"));
    return {};
}

Checked require_reference(const IdSet& ids, std::string_view id, std::string_view label) {
    if (ids.contains(id)) return {};
    return fail(label, " reference is missing");
}

Checked validate_playlist_items(std::span<const ProductionPlaylistItem> items, std::string_view label,
                                const IdSet& version_ids) {
    if (items.size() > kMaxPlaylistItems) return fail(label, " items exceed the supported limit");
    // Every list is tested for duplicates before any item on its own, so a
    // playlist naming one version twice says so whatever else is wrong.
    const auto has_duplicate = [&](std::string ProductionPlaylistItem::*member) {
        IdSet seen;
        seen.reserve(items.size());
        for (const ProductionPlaylistItem& item : items) {
            if (!seen.insert(item.*member).second) return true;
        }
        return false;
    };
    if (has_duplicate(&ProductionPlaylistItem::item_id) || has_duplicate(&ProductionPlaylistItem::order_key) ||
        has_duplicate(&ProductionPlaylistItem::version_id)) {
        return fail(label, " item IDs, Version IDs, and order keys must be unique");
    }
    const std::string version_label = std::string(label) + " Version";
    for (const ProductionPlaylistItem& item : items) {
        if (auto ok = item.validate(label); !ok) return ok;
        if (auto ok = require_reference(version_ids, item.version_id, version_label); !ok) return ok;
    }
    return {};
}

Checked validate_vocabulary_list(std::span<const VocabularyOption> options, std::string_view label,
                                 std::size_t max_count) {
    const std::string prefix(label);
    if (options.size() > max_count) return std::unexpected("too many " + prefix + " options");
    const std::string id_label = prefix + " option ID";
    IdSet seen;
    seen.reserve(options.size());
    for (const VocabularyOption& option : options) {
        if (auto ok = vocabulary_id(option.id, id_label); !ok) return ok;
        if (!seen.insert(option.id).second) return std::unexpected(prefix + " option IDs must be unique");
        if (option.name && (utils::trim_unicode_space(*option.name).empty() || char_count(*option.name) > 128)) {
            return std::unexpected(prefix + " option name is invalid");
        }
        if (!is_vocabulary_color(option.color)) return std::unexpected(prefix + " option color is invalid");
    }
    return {};
}

std::expected<CursorParts, std::string> cursor_parts(std::string_view cursor) {
    const auto invalid = [] { return std::unexpected(std::string("Production Activity cursor is invalid")); };
    const std::size_t colon = cursor.find(':');
    if (colon == std::string_view::npos) return invalid();
    const std::string_view first = cursor.substr(0, colon);
    const std::string_view second = cursor.substr(colon + 1);
    if (!is_digits(first) || !is_digits(second)) return invalid();  // also a second ":"
    CursorParts parts;
    const auto parse = [](std::string_view digits, std::uint64_t& out) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return ec == std::errc{} && end == digits.data() + digits.size();
    };
    if (!parse(first, parts.revision) || !parse(second, parts.operation_index)) return invalid();
    return parts;
}

}  // namespace tavik::production_contract::validation
