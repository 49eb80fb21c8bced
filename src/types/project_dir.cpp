#include "types/project_dir.hpp"
#include "utils/json/value.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <unicode/ustring.h>

#include "types/path_json.hpp"
#include "types/project_path.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/utf8.hpp"

namespace tavik::types {

json::UtcDateTime modified_or_epoch(std::int64_t seconds, std::int64_t nanoseconds) {
    const json::UtcDateTime epoch{};
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    if (seconds < 0 || nanoseconds < 0 || nanoseconds >= 1'000'000'000) return epoch;
    if (seconds > kMaxSeconds ||
        seconds * 1'000'000'000 > std::numeric_limits<std::int64_t>::max() - nanoseconds) {
        return epoch;
    }
    return epoch + std::chrono::nanoseconds(seconds * 1'000'000'000 + nanoseconds);
}

json::UtcDateTime metadata_modified_or_epoch(const struct ::stat& metadata) {
    return modified_or_epoch(metadata.st_mtim.tv_sec, metadata.st_mtim.tv_nsec);
}

std::string lower_case_name(std::string_view name) {
    if (std::ranges::all_of(name, [](char c) {
            return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
        })) {
        return std::string(name);
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16_length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &utf16_length, name.data(),
                         static_cast<int32_t>(name.size()), 0xFFFD, nullptr, &status);
    status = U_ZERO_ERROR;
    std::u16string utf16(static_cast<std::size_t>(utf16_length), u'\0');
    u_strFromUTF8WithSub(utf16.data(), utf16_length, nullptr, name.data(),
                         static_cast<int32_t>(name.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(name);

    // Lower-casing can lengthen the text (İ becomes i and a combining dot).
    std::u16string lower(utf16.size(), u'\0');
    status = U_ZERO_ERROR;
    int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                        utf16.data(), utf16_length, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        lower.resize(static_cast<std::size_t>(lower_length));
        status = U_ZERO_ERROR;
        lower_length = u_strToLower(lower.data(), lower_length, utf16.data(), utf16_length, "",
                                    &status);
    }
    if (U_FAILURE(status)) return std::string(name);

    int32_t utf8_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
    std::string out(static_cast<std::size_t>(utf8_length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), utf8_length, nullptr, lower.data(), lower_length, &status);
    if (U_FAILURE(status)) return std::string(name);
    return out;
}

void sort_entries(std::vector<MediaEntry>& entries) {
    struct Keyed {
        int group;
        std::string name;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys.push_back({entries[i].kind == MediaEntryKind::Directory ? 0 : 1,
                        lower_case_name(entries[i].name), i});
    }
    // std::string compares its bytes as unsigned char, as UTF-8 order needs.
    std::ranges::stable_sort(keys, [](const Keyed& a, const Keyed& b) {
        return std::tie(a.group, a.name) < std::tie(b.group, b.name);
    });
    std::vector<MediaEntry> sorted;
    sorted.reserve(entries.size());
    for (const Keyed& k : keys) sorted.push_back(std::move(entries[k.index]));
    entries = std::move(sorted);
}

std::vector<MediaEntry> reference_entries(const std::vector<ImportRecord>& records) {
    std::vector<MediaEntry> out;
    for (const ImportRecord& record : records) {
        if (record.mode != ImportMode::Reference) continue;
        MediaEntry& e = out.emplace_back();
        e.path = record.original_path;
        e.original_path = record.original_path;
        e.name = utils::lossy_utf8(path_name(record.original_path).value_or(std::string_view()));
        e.relative_path = e.name;
        e.media_id = record.media_id;
        e.kind = MediaEntryKind::File;
        e.is_in_project_root = false;
        struct ::stat st {};
        if (::stat(record.original_path.c_str(), &st) != 0) {
            e.missing = true;
            e.size = 0;
            e.modified = json::UtcDateTime{};
        } else {
            e.missing = false;
            e.size = static_cast<std::uint64_t>(st.st_size);
            e.modified = metadata_modified_or_epoch(st);
        }
    }
    return out;
}

}  // namespace tavik::types

namespace tavik::json {

namespace {

const std::string* present(const std::optional<std::string>& p) { return p ? &*p : nullptr; }

}  // namespace

std::optional<Error> Codec<types::MediaEntry>::unwritable(const types::MediaEntry& entry) {
    const std::pair<std::string_view, const std::string*> paths[] = {
        {"path", &entry.path},
        {"relative_path", &entry.relative_path},
        {"symlink_target", present(entry.symlink_target)},
        {"original_path", present(entry.original_path)},
    };
    for (const auto& [key, path] : paths) {
        if (path != nullptr && !detail::valid_utf8(*path)) {
            return types::non_utf8_path_error("project folder entry", key,
                                              std::string_view(*path));
        }
    }
    return std::nullopt;
}

std::optional<Error> Codec<types::ImportRecord>::unwritable(const types::ImportRecord& record) {
    const std::string name = "import record " + record.media_id.to_string();
    if (auto e = types::non_utf8_path_error(name, "original_path",
                                            std::string_view(record.original_path))) {
        return e;
    }
    return types::non_utf8_path_error_if_set(name, "project_relative_path",
                                             record.project_relative_path);
}

std::optional<Error> Codec<types::ProjectFilesEvent>::unwritable(
    const types::ProjectFilesEvent& event) {
    for (const std::string& path : event.paths) {
        if (auto e = types::non_utf8_path_error("project files event", "paths",
                                                std::string_view(path))) {
            return e;
        }
    }
    return std::nullopt;
}

}  // namespace tavik::json

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::MediaEntry);
TAVIK_JSON_INSTANTIATE(tavik::types::ImportRecord);
TAVIK_JSON_INSTANTIATE(tavik::types::ProjectFilesEvent);
