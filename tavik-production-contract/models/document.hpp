#pragma once
// The board as one document: its state (the entity lists, the import
// entries and the vocabulary), the server's snapshot of it at one revision,
// and the answer to one change. The board's identity, revision, form
// numbers and content hash are always the server's; the device only ever
// replaces `state` (when it replays changes that wait offline). Whether a
// snapshot or a commit answer may be used is decided by `validate`, which
// checks the whole board in one pass and gives the first failure's message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/models/delivery_package.hpp"
#include "tavik-production-contract/models/note.hpp"
#include "tavik-production-contract/models/playlist.hpp"
#include "tavik-production-contract/models/shot.hpp"
#include "tavik-production-contract/models/task.hpp"
#include "tavik-production-contract/models/version.hpp"
#include "tavik-production-contract/models/vocabulary.hpp"
#include "tavik-production-contract/validation.hpp"
#include "utils/json/json.hpp"

namespace tavik::production_contract {

struct ProductionState {
    std::string schema;
    std::uint32_t version = 0;
    std::vector<ProductionShot> shots;
    std::vector<ProductionTask> tasks;
    std::vector<ProductionVersion> versions;
    std::vector<ProductionNote> notes;
    std::vector<ProductionPlaylist> playlists;
    std::vector<ProductionDeliveryPackage> delivery_packages;
    // The server's import entries, of no shape the client knows: carried
    // as they came, in order.
    std::vector<nlohmann::json> imports;
    // Absent is not three empty lists: absent leaves the key out.
    std::optional<ProductionVocabulary> vocabulary;
    std::uint64_t vocabulary_revision = 0;
    bool operator==(const ProductionState&) const = default;
};

struct ProductionDocumentSnapshot {
    std::optional<std::uint32_t> note_attachment_contract;
    std::string document_id;
    std::string project_id;
    std::uint64_t revision = 0;
    std::uint32_t schema_version = 0;
    ProductionState state;
    std::string content_hash;
    bool operator==(const ProductionDocumentSnapshot&) const = default;

    // The board as a whole, against the project that was asked for:
    // identity, form, content hash, vocabulary, then `validate_entities`.
    // The content hash is checked for its form only (64 lowercase hex
    // digits): the client never computes it, so a damaged stored board
    // whose hash is well formed passes here.
    validation::Checked validate(std::string_view expected_project_id) const;
    // Every entity list in the order shots, tasks, versions, notes,
    // playlists, delivery packages, with the references between them.
    validation::Checked validate_entities() const;
};

struct ProductionCommitResult {
    std::uint64_t revision = 0;
    bool applied = false;
    bool rebased = false;
    ProductionDocumentSnapshot snapshot;
    // Made on the device for a change that waits offline; written only when true.
    bool pending_on_device = false;
    bool operator==(const ProductionCommitResult&) const = default;

    // A server answer: a positive revision equal to its snapshot's, then
    // the snapshot check.
    validation::Checked validate(std::string_view expected_project_id) const;
};

}  // namespace tavik::production_contract

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionState>
    : tavik::json::Record<tavik::production_contract::ProductionState, "ProductionState", tavik::json::strict> {
    using R = tavik::production_contract::ProductionState;
    static constexpr auto fields = std::tuple{
        field<"schema">(&R::schema),
        field<"version">(&R::version),
        field<"shots">(&R::shots).with_default(),
        field<"tasks">(&R::tasks).with_default(),
        field<"versions">(&R::versions).with_default(),
        field<"notes">(&R::notes).with_default(),
        field<"playlists">(&R::playlists).with_default(),
        field<"delivery_packages">(&R::delivery_packages).with_default(),
        field<"imports">(&R::imports).with_default(),
        field<"vocabulary">(&R::vocabulary).with_default().skip_if_absent(),
        field<"vocabulary_revision">(&R::vocabulary_revision).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionDocumentSnapshot>
    : tavik::json::Record<tavik::production_contract::ProductionDocumentSnapshot, "ProductionDocumentSnapshot",
                          tavik::json::strict> {
    using R = tavik::production_contract::ProductionDocumentSnapshot;
    // No defaults: the positional form always has all seven elements, its
    // first possibly null.
    static constexpr auto fields = std::tuple{
        field<"note_attachment_contract">(&R::note_attachment_contract).skip_if_absent(),
        field<"document_id">(&R::document_id),
        field<"project_id">(&R::project_id),
        field<"revision">(&R::revision),
        field<"schema_version">(&R::schema_version),
        field<"state">(&R::state),
        field<"content_hash">(&R::content_hash),
    };
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionCommitResult>
    : tavik::json::Record<tavik::production_contract::ProductionCommitResult, "ProductionCommitResult",
                          tavik::json::strict> {
    using R = tavik::production_contract::ProductionCommitResult;
    static constexpr auto fields = std::tuple{
        field<"revision">(&R::revision),
        field<"applied">(&R::applied),
        field<"rebased">(&R::rebased),
        field<"snapshot">(&R::snapshot),
        field<"pending_on_device">(&R::pending_on_device).with_default().skip_if(
            &tavik::production_contract::detail::is_false),
    };
};

// Compiled once, in document.cpp.
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionState);
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionDocumentSnapshot);
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionCommitResult);
