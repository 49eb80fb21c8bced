#pragma once
// The export plan: everything one render to a file needs, built from the
// export settings and a frozen copy of the sequence before anything renders.
// The settings are checked against what the render engine supports, the
// sequence is compiled for export, the encoder options are derived, the
// output LUT is tested, the loudness target resolved and the subtitle stream
// built; the baked graphics files the compile made stay open with the plan.
//
//   auto plan = MltExportPlan::build(std::move(request), std::move(snapshot));
//   if (!plan) return std::unexpected(plan.error());   // "Invalid export settings: …"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "effect_filters/compile_error.hpp"
#include "mlt_engine/export/output_lut.hpp"
#include "runtime_cache/leases.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/export/loudness.hpp"
#include "types/export/request.hpp"
#include "types/export/side_output.hpp"
#include "types/export/snapshot.hpp"

namespace tavik::mlt_engine::warp_stabilizer {
class WarpStabilizerAnalysisRegistry;
}

namespace tavik::mlt_engine::export_ {

// A compile error stays itself so that a caller can act on a pending
// stabiliser analysis; every other failure is the application's error.
using MltExportPlanBuildError = std::variant<compiler::MltCompileError, TavikError>;

struct MltExportPlan {
    // Absent when the settings ask for none or write EXR frames.
    std::optional<types::export_::MasterLoudnessTarget> loudness_target;
    std::optional<OutputLutSpec> output_lut;
    // Open handles on the graphics baked for this plan; dropped with it.
    std::vector<std::shared_ptr<const void>> bake_leases;
    std::string output_path;
    mlt::timeline::TimelineSpec spec;
    mlt::timeline::ExportOptions options;
    std::vector<types::export_::SideOutput> side_outputs;

    // `registry` holds the ready stabiliser analyses; none means the
    // compiler's default (no analysis ready).
    static std::expected<MltExportPlan, MltExportPlanBuildError> build_with_registry(
        types::export_::ExportRequest request, types::export_::SequenceSnapshot snapshot,
        const warp_stabilizer::WarpStabilizerAnalysisRegistry* registry);
    // A compile error becomes Internal "MLT export compile failed: …".
    static Result<MltExportPlan> build(types::export_::ExportRequest request,
                                       types::export_::SequenceSnapshot snapshot);

    std::uint32_t frame_rate_num() const { return spec.profile.frame_rate_num; }
    std::uint32_t frame_rate_den() const { return spec.profile.frame_rate_den; }
    // Frames the render writes: the options' range, else the contract's
    // explicit duration, else 0.
    std::uint64_t frame_count() const;
};

// Internal "MLT export compile failed: {the compile error}".
TavikError export_compile_failure(const compiler::MltCompileError& error);

// The snapshot's sequence takes the settings' rate and colour space, synced
// proxies are dropped unless the settings use proxies, and the contract's
// profile takes the settings' size. `snapshot` is changed in place.
compiler::CompileResult<mlt::timeline::TimelineSpec> compile_export_spec(
    const types::export_::ExportRequest& request, types::export_::SequenceSnapshot& snapshot,
    const warp_stabilizer::WarpStabilizerAnalysisRegistry* registry);

// The avformat consumer's settings for `settings` over the compiled contract.
Result<mlt::timeline::ExportOptions> export_options(const types::export_::ExportSettings& settings,
                                                    const mlt::timeline::TimelineSpec& spec);

// Holds the leases of every baked graphic run the compiler uses on this
// thread until `finish`; scopes nest, and one that is dropped unfinished
// releases what it collected and puts the outer scope back.
using BakeLeaseScope = runtime_cache::BakeLeaseScope;

}  // namespace tavik::mlt_engine::export_
