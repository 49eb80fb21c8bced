#pragma once
// Import records on disk: one pretty JSON file per media item, named by its
// id, in the project's `.tavik/assets-meta` folder.

#include <cstdint>
#include <expected>
#include <string>
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "types/project_dir.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::types {

// `{project_root}/.tavik/assets-meta`, and the file of one record in it.
std::filesystem::path import_records_folder(const std::filesystem::path& project_root);
std::filesystem::path import_record_path(const std::filesystem::path& project_root,
                                         const utils::Uuid& media_id);

// Import record files are small; a larger file is treated as invalid.
inline constexpr std::uintmax_t kImportRecordMaxBytes = 1 << 20;

// Writes the record's pretty text to its file atomically, creating folders.
runtime::Task<utils::AtomicWriteResult> write_import_record(std::filesystem::path project_root,
                                                            ImportRecord record);
// The same write for callers on the blocking pool (import and references,
// which hold the folder's lifecycle lock or are its only writer): Io when
// the folder cannot be made or the file written, Serialization for a record
// that cannot be written as JSON. A crash leaves the old file or the new one,
// never a torn record that the readers would drop.
Result<void> write_import_record_blocking(const std::filesystem::path& project_root,
                                          const ImportRecord& record);
// The bytes of one record file, or why they cannot be had (an I/O failure,
// or a file larger than a record can be).
std::expected<std::string, std::string> read_import_record_bytes(const std::filesystem::path& file);
// One record file; the reader's error, or an I/O or size refusal.
json::Result<ImportRecord> read_import_record_file(const std::filesystem::path& file);
// Every valid `*.json` record of the project, in listing order; files that
// do not hold a valid record are skipped. None without the folder.
std::vector<ImportRecord> read_import_records(const std::filesystem::path& project_root);

}  // namespace tavik::types
