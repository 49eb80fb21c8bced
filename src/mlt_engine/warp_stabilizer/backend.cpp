#include "mlt_engine/warp_stabilizer/backend.hpp"

#include "mlt_engine/frame_cache/render_identity.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

std::expected<utils::Digest32, std::string> EngineWarpAnalysisBackend::fingerprint(const std::filesystem::path& path) {
    auto stamp = read_source_stamp(path);
    if (!stamp) return std::unexpected(stamp.error().message);
    auto identity = source_identity_with_metadata(path, *stamp);
    if (!identity) return std::unexpected(identity.error().message);
    return *identity;
}

std::expected<mlt::WarpStabilizerAnalysisResult, mlt::MltError> EngineWarpAnalysisBackend::analyze(
    const mlt::WarpStabilizerAnalysisSource& source, const mlt::WarpCancelCheck& cancelled,
    const mlt::WarpProgress& progress) {
    return mlt::analyze_warp_source(engine_, source, cancelled, progress);
}

}  // namespace tavik::mlt_engine::warp_stabilizer
