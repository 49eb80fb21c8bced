#pragma once
// What the coordinator's worker asks of the outside world for one analysis:
// the source file's fingerprint and the analysis itself. The application
// uses the module's motion engine and the frame cache's file identity;
// tests give scripted ones that need no decoding and no clock.

#include <expected>
#include <filesystem>
#include <string>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/warp_source_analysis.hpp"
#include "utils/hash.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

class WarpAnalysisBackend {
public:
    virtual ~WarpAnalysisBackend() = default;

    // The identity of the file's content and metadata now; the error's text.
    virtual std::expected<utils::Digest32, std::string> fingerprint(const std::filesystem::path& path) = 0;

    virtual std::expected<mlt::WarpStabilizerAnalysisResult, mlt::MltError> analyze(
        const mlt::WarpStabilizerAnalysisSource& source, const mlt::WarpCancelCheck& cancelled,
        const mlt::WarpProgress& progress) = 0;
};

// The module's engine and the file identity of the frame cache.
class EngineWarpAnalysisBackend final : public WarpAnalysisBackend {
public:
    explicit EngineWarpAnalysisBackend(mlt::WarpStabilizerMotionEngine engine) : engine_(std::move(engine)) {}

    std::expected<utils::Digest32, std::string> fingerprint(const std::filesystem::path& path) override;
    std::expected<mlt::WarpStabilizerAnalysisResult, mlt::MltError> analyze(
        const mlt::WarpStabilizerAnalysisSource& source, const mlt::WarpCancelCheck& cancelled,
        const mlt::WarpProgress& progress) override;

private:
    mlt::WarpStabilizerMotionEngine engine_;
};

}  // namespace tavik::mlt_engine::warp_stabilizer
