#pragma once
// Finished stabiliser analyses on disk, one `.swsa` file per request and
// source identity, named by a BLAKE3 key of both. A loaded entry is checked
// as strictly as a fresh result (counts, ranges, methods, meshes, and the
// table rebuilt from the stored corrections), so a damaged or foreign file
// is never used: the caller removes it and analyses again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "mlt_engine/warp_stabilizer/analysis_request.hpp"
#include "tavik-mlt/warp_source_analysis.hpp"
#include "utils/hash.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

// A file-system error as it came, or the format's own refusal (the kind
// "invalid data") with its text.
struct WarpCacheError {
    std::error_code code;
    std::string message;

    bool invalid_data() const { return code == std::errc::illegal_byte_sequence; }
    static WarpCacheError invalid(std::string message) {
        return {std::make_error_code(std::errc::illegal_byte_sequence), std::move(message)};
    }
};

template <typename T>
using WarpCacheResult = std::expected<T, WarpCacheError>;

inline constexpr std::uint64_t kWarpCacheHeaderSize = 136;
inline constexpr std::uint64_t kWarpCacheMaxFileSize = 536870912;

utils::Digest32 cache_key(const WarpStabilizerAnalysisRequest& request, const utils::Digest32& identity);

// The regular grid, row by row.
WarpCacheResult<std::vector<mlt::WarpStabilizerMeshPoint>> regular_mesh_points(std::uint32_t cols,
                                                                              std::uint32_t rows);

WarpCacheResult<void> validate_result(const WarpStabilizerAnalysisRequest& request,
                                      const mlt::WarpStabilizerAnalysisResult& result);

class WarpStabilizerAnalysisCache {
public:
    explicit WarpStabilizerAnalysisCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path path_for(const utils::Digest32& key) const;

    // None: no entry (a miss).
    WarpCacheResult<std::optional<mlt::WarpStabilizerAnalysisResult>> load(
        const WarpStabilizerAnalysisRequest& request, const utils::Digest32& identity) const;

    WarpCacheResult<void> store(const WarpStabilizerAnalysisRequest& request, const utils::Digest32& identity,
                                const mlt::WarpStabilizerAnalysisResult& result) const;

    // A missing entry is success.
    WarpCacheResult<void> remove(const WarpStabilizerAnalysisRequest& request,
                                 const utils::Digest32& identity) const;

private:
    std::filesystem::path folder_;
};

}  // namespace tavik::mlt_engine::warp_stabilizer
