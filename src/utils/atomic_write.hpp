#pragma once
// Atomic file writes: new content goes to a temporary file beside the
// destination, is forced to stable storage and is renamed over the
// destination in one step, so a reader never meets a half-written file and a
// crash never leaves a destination truncated.
//
// Temporaries that a killed writer left behind are recognised by their names
// and removed once the process named in them has ended (the cleanup half of
// this module). Every writer here holds an exclusive flock(2) on its
// temporary while it fills and publishes it; the cleanup never removes a
// file that somebody holds locked, whatever its name says.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::runtime {
class AsyncMutex;
}

namespace tavik::utils {

// The failure of an atomic write.
class AtomicWriteError {
public:
    // `ctx` names the failed step and its path: "mkdir {folder}",
    // "write {tmp}", "fsync {tmp}", "fsync {folder}", "rename {tmp} -> {dest}".
    struct Io {
        std::string ctx;
        std::error_code source;
    };
    // The JSON encoder refused the value.
    struct Json {
        std::string message;
    };
    using Kind = std::variant<Io, Json>;

    AtomicWriteError(Io io) : kind_(std::move(io)) {}        // NOLINT: implicit by design
    AtomicWriteError(Json json) : kind_(std::move(json)) {}  // NOLINT: implicit by design

    const Kind& kind() const { return kind_; }
    template <typename K>
    const K* as() const { return std::get_if<K>(&kind_); }

    // "io {ctx}: {os error text}" or "json: {encoder message}".
    std::string to_string() const;

    // Io goes through TavikError::from_io (a full disk becomes DiskFull);
    // Json becomes Serialization.
    TavikError to_tavik_error() const;
    operator TavikError() const { return to_tavik_error(); }  // NOLINT: implicit by design

private:
    Kind kind_;
};

using AtomicWriteResult = std::expected<void, AtomicWriteError>;
using IoResult = std::expected<void, std::error_code>;

// --- Temporary names -------------------------------------------------------

// The destination's path with ".tmp.{pid}" appended: the one temporary this
// process uses for that destination.
std::filesystem::path tmp_path_for(const std::filesystem::path& destination);

// tmp_path_for(destination) + "." + a fresh random UUID: new at every call.
std::filesystem::path publish_tmp_path_for(const std::filesystem::path& destination);

// --- Writers ---------------------------------------------------------------

// The asynchronous mutex that serialises this process's writes to one
// destination. Paths are compared component by component ("a/b" and "a//b"
// are one destination) and never canonicalised, so a file must always be
// written through the same path text.
std::shared_ptr<runtime::AsyncMutex> destination_lock(const std::filesystem::path& destination);

// Writes `bytes` to `destination` atomically, creating missing folders. The
// temporary (and thus the destination) is created with `mode` (0666 when
// absent), minus the process's file-creation mask. Writes to one destination
// within the process are admitted one at a time, in arrival order. On
// failure the destination is unchanged.
runtime::Task<AtomicWriteResult> write_bytes_atomic(std::filesystem::path destination,
                                                    std::string bytes);
runtime::Task<AtomicWriteResult> write_bytes_atomic_with_mode(std::filesystem::path destination,
                                                              std::string bytes,
                                                              std::optional<std::uint32_t> mode);

// Pretty-printed JSON (two spaces, `"key": value`, UTF-8 unescaped, no final
// newline). A value the encoder refuses (invalid UTF-8, NaN or infinity)
// answers Json and touches nothing on disk.
runtime::Task<AtomicWriteResult> write_json_atomic(std::filesystem::path destination,
                                                   nlohmann::json value);

// Copies `source` (content and permission bits) over `destination`
// atomically, through replace_file on the blocking pool.
runtime::Task<IoResult> copy_file_atomic(std::filesystem::path source,
                                         std::filesystem::path destination);

// The file steps of the asynchronous writers, blocking and without the
// destination lock. Only for code that is the sole writer of the destination
// in its process and cannot use the run time (a forked child, a crash
// handler); everyone else uses the asynchronous writers.
AtomicWriteResult write_bytes_atomic_blocking(const std::filesystem::path& destination,
                                              std::string_view bytes,
                                              std::optional<std::uint32_t> mode);

// Fills the temporary given to it (creating the file is the writer's job).
using TmpWriter = std::function<IoResult(const std::filesystem::path& tmp)>;

// Synchronous: the writer fills a fresh publish temporary, which is then
// renamed over the destination. Takes no lock and creates no folder. On any
// failure the temporary is removed and the writer's or the rename's error is
// answered unchanged.
IoResult replace_file(const std::filesystem::path& destination, const TmpWriter& writer);
// The same through a temporary the caller names (in the destination's
// folder; the writer must create it exclusively).
IoResult replace_file(const std::filesystem::path& destination, const std::filesystem::path& tmp,
                      const TmpWriter& writer);

// --- Stale temporary cleanup -------------------------------------------------

enum class StagingKind {
    PlainTmp,    // {base}.tmp
    Publish,     // {base}.publish-{uuid}
    Tmp,         // {base}.tmp.{pid}
    PublishTmp,  // {base}.tmp.{pid}.{uuid}
};

struct StagingName {
    std::string base;                // the destination's file name
    StagingKind kind;
    std::optional<std::uint32_t> pid;  // set for Tmp and PublishTmp

    friend bool operator==(const StagingName&, const StagingName&) = default;
};

// Recognises the name of a temporary (bytes, read as UTF-8 with invalid
// sequences replaced).
std::optional<StagingName> staging_name_parts(std::string_view file_name);

// True when the writer named by a leftover is gone: names without a process
// id always, otherwise when the process no longer exists.
bool tmp_candidate_is_abandoned(StagingKind kind, std::optional<std::uint32_t> pid);

// The abandoned temporaries of `destination`, newest first.
std::vector<std::filesystem::path> stale_tmp_candidates(const std::filesystem::path& destination);

// Removes the abandoned temporaries of one destination / of many
// destinations (one folder listing per folder) / of kinds Publish and
// PublishTmp in a whole folder. They never fail; removal failures are logged.
void cleanup_stale_tmp_files(const std::filesystem::path& destination);
void cleanup_stale_tmp_files_for(std::span<const std::filesystem::path> destinations);
void cleanup_stale_publish_staging(const std::filesystem::path& folder);

}  // namespace tavik::utils
