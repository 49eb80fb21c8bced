#pragma once
// The pending import marker of a legacy conversion: the file
// `.tavik-import-pending.json` inside the folder a conversion is building
// (phase "staging": the hidden staging folder holds a complete, validated
// workspace) or has promoted (phase "finalized": the folder carries its
// final name, its catalogue entry is not settled yet). A later conversion of
// the same, unchanged source finds it and finishes the work.
//
//   co_await write_pending_marker(staging, identity, target, kPhaseStaging);

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "persistence/convert/convert_legacy.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project {

inline constexpr std::string_view kPendingMarkerName = ".tavik-import-pending.json";
inline constexpr std::string_view kPhaseStaging = "staging";
inline constexpr std::string_view kPhaseFinalized = "finalized";

struct PendingLegacyImport {
    std::uint32_t version = 1;
    std::string phase;
    std::string import_key;
    std::string request_hash;
    std::string source_path;
    std::string final_target;

    friend bool operator==(const PendingLegacyImport&, const PendingLegacyImport&) = default;
};

// Whether `marker` was written for this very source: version 1, the same
// keys byte for byte and the same source path.
bool marker_matches(const PendingLegacyImport& marker, const LegacySourceIdentity& identity);

// The marker of `folder` for `identity`, replaced atomically (temporary
// sibling, sync, rename); the folder must exist. Serialization when a path is
// not UTF-8; Io "write {marker}: {error}".
runtime::Task<Result<void>> write_pending_marker(std::filesystem::path folder, const LegacySourceIdentity& identity,
                                                 std::filesystem::path final_target, std::string_view phase);

// Io "read {marker}: {error}"; ProjectCorrupted "invalid pending import
// marker {marker}: {decoder message}". Blocking.
Result<PendingLegacyImport> read_pending_marker(const std::filesystem::path& marker);

// A missing marker is fine; Io "remove {marker}: {error}" otherwise.
Result<void> remove_pending_marker(const std::filesystem::path& folder);

}  // namespace tavik::commands::project

// All six keys required, repeated keys refused, other keys skipped; the
// array of the six values in key order is read too.
template <>
struct tavik::json::Codec<tavik::commands::project::PendingLegacyImport>
    : tavik::json::Record<tavik::commands::project::PendingLegacyImport, "PendingLegacyImport"> {
    using P = tavik::commands::project::PendingLegacyImport;
    static constexpr auto fields = std::tuple{
        field<"version">(&P::version),
        field<"phase">(&P::phase),
        field<"import_key">(&P::import_key),
        field<"request_hash">(&P::request_hash),
        field<"source_path">(&P::source_path),
        field<"final_target">(&P::final_target),
    };
};

// Compiled once, in convert_legacy_marker.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::PendingLegacyImport);
