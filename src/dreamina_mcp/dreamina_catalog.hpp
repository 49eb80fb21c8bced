#pragma once
// The Dreamina tool describes its own models: "mode list --type=<kind>"
// returns every model of a kind with its modes and, per mode, the flags it
// accepts. The listing is read live, kept for the life of the process and
// used three ways: the model rows of "models_explore", the flags a
// generation request may pass on, and the reference limits.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dreamina_mcp/dreamina_state.hpp"
#include "runtime/runtime.hpp"

namespace tavik::dreamina {

namespace catalog {

// Runs the listing and, on success, remembers it for its kind.
runtime::Task<std::expected<nlohmann::json, std::string>> list(GenerationKind kind);

// Replaces the cached models of `kind` with those of `listing`.
void remember(GenerationKind kind, const nlohmann::json& listing);

// The distinct free flag names of the record's modes called `mode`, in
// first-seen order; the flags a request sets by other means are left out.
std::vector<std::string> mode_flags(const nlohmann::json& record, std::string_view mode);

// The explicit "values", else the steps of a short numeric range.
nlohmann::json flag_options(const nlohmann::json& flag);

// One row per model and base mode, in listing order.
nlohmann::json capability_rows(GenerationKind kind, const nlohmann::json& listing);

// The rows of `kind`, or of image then video when no kind is given.
runtime::Task<std::expected<nlohmann::json, std::string>> live_models(std::optional<GenerationKind> kind);

}  // namespace catalog

// The flags the request's model accepts in the request's mode, listing the
// kind first when nothing of it is cached yet.
runtime::Task<std::expected<std::vector<std::string>, std::string>> listed_flags(catalog::GenerationKind kind,
                                                                                 nlohmann::json params);

}  // namespace tavik::dreamina
