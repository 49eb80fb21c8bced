#pragma once
// Caption documents kept whole beside the timeline text: one JSON file per
// document, `.tavik/captions/cap-<document id>.json`, holding an envelope
// with the owning sequence and the document's place in it.
//
//   auto files = render_caption_files(project, tavik_dir);   // the save writes them
//   load_caption_documents(project, tavik_dir);              // the open reads them back

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge_error.hpp"
#include "types/caption/document.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::bridge {

inline constexpr std::string_view kCaptionEnvelopeFormat = "tavik-captions";
inline constexpr std::uint32_t kCaptionEnvelopeVersion = 1;

struct CaptionEnvelope {
    std::string format{kCaptionEnvelopeFormat};
    std::uint32_t version = kCaptionEnvelopeVersion;
    utils::Uuid sequence_id;
    std::uint32_t position = 0;  // index in the sequence's caption documents
    types::caption::CaptionDocument document;
};

// A name "cap-…" with the extension exactly "json" (case-sensitive).
bool is_caption_file(const std::filesystem::path& path);
// `dir`/captions/cap-<id>.json, the id hyphenated and lower-case.
std::filesystem::path caption_file_path(const std::filesystem::path& dir, const utils::Uuid& id);
// The id a caption file's name gives, or none (not a caption file, or a
// stem that is no UUID).
std::optional<utils::Uuid> caption_document_id(const std::filesystem::path& path);

using CaptionFileContents = std::pair<std::filesystem::path, std::string>;

// Every document of every sequence, sequences in project order and
// documents in sequence order; writes nothing.
BridgeResult<std::vector<CaptionFileContents>> render_caption_files(const types::ProjectState& project,
                                                                    const std::filesystem::path& dir);

// Replaces every sequence's caption documents by those of `dir`/captions
// when that folder exists. A file whose name is not exactly the one its
// envelope's document would be written under is skipped with a warning, so
// stale copies never add a document twice. On failure every sequence is
// left without caption documents.
BridgeResult<void> load_caption_documents(types::ProjectState& project, const std::filesystem::path& dir);

// Keeps the active caption document naming one of the sequence's documents:
// the first one when it names none, nothing when there are none.
void ensure_sequence_active_caption(types::Sequence& sequence);
void ensure_active_caption_defaults(types::ProjectState& project);

}  // namespace tavik::bridge

// All five keys are required; the array form takes them in this order.
template <>
struct tavik::json::Codec<tavik::bridge::CaptionEnvelope>
    : tavik::json::Record<tavik::bridge::CaptionEnvelope, "CaptionEnvelope"> {
    using E = tavik::bridge::CaptionEnvelope;
    static constexpr auto fields = std::tuple{
        field<"format">(&E::format),
        field<"version">(&E::version),
        field<"sequence_id">(&E::sequence_id),
        field<"position">(&E::position),
        field<"document">(&E::document),
    };
};

// Compiled once, in caption_store.cpp.
TAVIK_JSON_EXTERN(tavik::bridge::CaptionEnvelope);
