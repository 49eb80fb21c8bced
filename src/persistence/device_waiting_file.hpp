#pragma once
// Small JSON files of state that belongs to this device alone (edits made
// offline that still wait for the server, the last known member list of a
// shared project), kept beside the sign-in credentials. A missing file is
// the empty record; writing the empty record removes the file, so a file
// exists only while something waits. The record types and their file names
// are their owners'; this module only reads, replaces and removes.
//
// Callers hold LOCK around the whole read-change-write of any of these
// files; neither operation takes it.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::commands::device_waiting_file {

// One lock for all device-waiting files of the process.
inline std::mutex LOCK;

// The whole file, or nothing when it does not exist; "could not read
// {label}: {error}" for any other failure.
std::expected<std::optional<std::string>, std::string> read_bytes(const std::filesystem::path& path,
                                                                  std::string_view label);

// Removes the file; one that is already gone counts as removed. Any other
// failure is answered with the system's error text alone.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// Writes `bytes` to the sibling temporary (x.json -> x.json.tmp), syncs it
// and renames it over `path`, so a reader sees the old or the new content.
// "could not keep {label}: {error}" on failure; the old file then stays,
// and so does whatever reached the temporary.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                         std::string_view label);

// The temporary that `replace_file` writes beside `path`.
std::filesystem::path temporary_for(const std::filesystem::path& path);

// The record kept at `path`: the type's empty value when there is no file,
// "unreadable {label}: {parser message}" when the content is not one JSON
// value of the record's type.
template <class T>
std::expected<T, std::string> read(const std::filesystem::path& path, std::string_view label) {
    auto bytes = read_bytes(path, label);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return T{};
    auto record = json::from_text<T>(**bytes);
    if (!record) return std::unexpected("unreadable " + std::string(label) + ": " + record.error().to_string());
    return std::move(*record);
}

// Keeps `record` at `path` as compact JSON, or removes the file when
// `empty` says the record holds nothing.
template <class T>
std::expected<void, std::string> write(const std::filesystem::path& path, const T& record, bool empty,
                                       std::string_view label) {
    if (empty) return remove_file(path);
    auto text = json::to_text(record);
    if (!text) return std::unexpected(text.error().to_string());
    return replace_file(path, *text, label);
}

}  // namespace tavik::commands::device_waiting_file
