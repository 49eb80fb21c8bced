#pragma once
// How a generation result placed in a project was made, kept in three
// places beside it: a JSON sidecar next to the file, one row of the
// project's index `generations.sqlite3` (beside the AI studio media
// folder), and for PNG results a "parameters" tEXt chunk right after IHDR,
// where image tools that read generation metadata look for it.
//
// Recording is best effort: it never fails the operation that placed the
// result. The three writes run one after the other on the blocking pool;
// each failure is logged as a warning and the next write still runs. Only
// this module writes the index; nothing in the application reads it back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "state/local_project_repository/sqlite.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::ai_studio_provenance {

struct GenerationProvenance {
    std::optional<nlohmann::json> recipe;
    std::string prompt;
    std::string model;
    std::string node_kind;
    std::string task_id;
    std::string created_at;  // kept verbatim: the page's own format
    std::optional<std::uint64_t> duration_ms;
    nlohmann::json params;
};

using WriteResult = std::expected<void, std::string>;

// With no provenance nothing is done; otherwise `record`.
runtime::Task<void> record_optional(std::filesystem::path result_path, std::filesystem::path media_folder,
                                    std::optional<GenerationProvenance> provenance);
// The index is the parent of `media_folder` (the folder itself when it has
// none) joined with "generations.sqlite3". A record whose trimmed prompt
// and model are both empty is dropped. Never fails.
runtime::Task<void> record(std::filesystem::path result_path, std::filesystem::path media_folder,
                           GenerationProvenance provenance);
// The blocking body: sidecar, index (when `index_path` is given), then the
// PNG chunk for a ".png" result (any letter case); each failure a warning.
void record_artifact(const std::filesystem::path& result_path, const std::optional<std::filesystem::path>& index_path,
                     const GenerationProvenance& provenance);

// The result path with its extension replaced by "json" (appended when it
// has none).
std::filesystem::path sidecar_path(const std::filesystem::path& result_path);
// The temporary a PNG result is written to while its provenance chunk is
// put in, then renamed over the result.
std::filesystem::path png_rewrite_path(const std::filesystem::path& png_path);
// The record pretty-printed, two spaces, no trailing newline; `recipe`
// only when present, `durationMs` as null when none.
WriteResult write_sidecar(const std::filesystem::path& result_path, const GenerationProvenance& provenance);

// A connection with the schema created or completed (the two later
// nullable columns added to an older file) inside one immediate
// transaction, so concurrent first records do not race on the schema.
state::local_project_repository::sqlite::Result<state::local_project_repository::sqlite::Connection> open_index(
    const std::filesystem::path& index_path);
// Upserts the result's row by file name; a record without a recipe keeps
// the stored one.
WriteResult write_index(const std::filesystem::path& index_path, const std::filesystem::path& result_path,
                        const GenerationProvenance& provenance);

// "Model: …", "Created: …" and "Duration: N.Ns", each only when known,
// joined by " | "; empty when none is. The prompt is left out.
std::string png_parameters_text(const GenerationProvenance& provenance);
// Each character from U+0001 to U+00FF as its ISO 8859-1 byte (tEXt is
// Latin-1), every other one, U+0000 included, as "\u{hex}" with at least
// four lower-case digits.
std::string latin1_or_escaped(std::string_view utf8);
// Adds the chunk after IHDR unless the text is empty or the file already
// has a "parameters" tEXt chunk (which is never replaced). Errors: "not a
// PNG", "PNG has no IHDR", or the file system's.
WriteResult embed_png_metadata(const std::filesystem::path& png_path, const GenerationProvenance& provenance);

}  // namespace tavik::commands::ai_studio_provenance

template <>
struct tavik::json::Codec<tavik::commands::ai_studio_provenance::GenerationProvenance>
    : tavik::json::Record<tavik::commands::ai_studio_provenance::GenerationProvenance, "GenerationProvenance"> {
    using P = tavik::commands::ai_studio_provenance::GenerationProvenance;
    static constexpr auto fields = std::tuple{
        field<"recipe">(&P::recipe).skip_if_absent(),
        field<"prompt">(&P::prompt),
        field<"model">(&P::model).with_default(),
        field<"nodeKind">(&P::node_kind).with_default(),
        field<"taskId">(&P::task_id).with_default(),
        field<"createdAt">(&P::created_at).with_default(),
        field<"durationMs">(&P::duration_ms).with_default(),
        field<"params">(&P::params).with_default(),
    };
};

// Compiled once, in ai_studio_provenance.cpp.
TAVIK_JSON_EXTERN(tavik::commands::ai_studio_provenance::GenerationProvenance);
