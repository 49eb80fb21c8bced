#pragma once
// The stabiliser's motion engine: the module's analysis exports, bound from
// the module opened a second time as a plain library, behind checks on both
// sides of every call so that no non-finite value, impossible count or
// geometry reaches a correction table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt {

class MltRuntime;

// The C records shared with the module; the layouts are the module's.
extern "C" {
struct NativeParameters {
    std::int32_t patch_radius;
    std::int32_t search_radius;
    std::int32_t grid_step;
    double min_texture;
};
struct NativeTranslation {
    double dx;
    double dy;
    double inlier_ratio;
    std::int32_t candidates;
    std::int32_t inliers;
};
struct NativeSimilarity {
    double tx;
    double ty;
    double angle;
    double scale;
    double inlier_ratio;
    std::int32_t candidates;
    std::int32_t inliers;
};
struct NativeHomography {
    double matrix[9];
    double inlier_ratio;
    std::int32_t candidates;
    std::int32_t inliers;
};
struct NativeMeshMotion {
    NativeHomography homography;
    std::int32_t width;
    std::int32_t height;
    std::int32_t cols;
    std::int32_t rows;
    double confidence;
};
struct NativeMeshNode {
    double dx;
    double dy;
    double weight;
};
struct NativeCorrection {
    double matrix[9];
    double auto_scale;
};
}

static_assert(sizeof(NativeParameters) == 24);
static_assert(sizeof(NativeTranslation) == 32);
static_assert(sizeof(NativeSimilarity) == 48);
static_assert(sizeof(NativeHomography) == 88);
static_assert(sizeof(NativeMeshMotion) == 112);
static_assert(sizeof(NativeMeshNode) == 24);
static_assert(sizeof(NativeCorrection) == 80);

enum class WarpStabilizerMethod : std::uint32_t { Subspace = 0, Homography = 1, Similarity = 2, Translation = 3 };

// 0..=3, else InvalidWarpAnalysisInput "method {code} is outside 0..=3".
std::expected<WarpStabilizerMethod, MltError> warp_method_from_code(std::uint32_t code);

// A borrowed 8-bit luma image.
class WarpLumaFrame {
public:
    static std::expected<WarpLumaFrame, MltError> create(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                         std::uint32_t height, std::uint32_t stride);
    static std::expected<WarpLumaFrame, MltError> tightly_packed(std::span<const std::uint8_t> bytes,
                                                                 std::uint32_t width, std::uint32_t height) {
        return create(bytes, width, height, width);
    }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t stride() const { return stride_; }

private:
    WarpLumaFrame(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                  std::uint32_t stride)
        : bytes_(bytes), width_(width), height_(height), stride_(stride) {}

    std::span<const std::uint8_t> bytes_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t stride_;
};

inline constexpr std::uint32_t kWarpMeshCols = 5;
inline constexpr std::uint32_t kWarpMeshRows = 4;
inline constexpr std::size_t kWarpMeshNodes = kWarpMeshCols * kWarpMeshRows;

struct WarpStabilizerMeshNode {
    double dx = 0.0;
    double dy = 0.0;
    double weight = 0.0;
    friend bool operator==(const WarpStabilizerMeshNode&, const WarpStabilizerMeshNode&) = default;
};

struct WarpStabilizerPairMesh {
    std::vector<WarpStabilizerMeshNode> nodes;
    double confidence = 0.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    friend bool operator==(const WarpStabilizerPairMesh&, const WarpStabilizerPairMesh&) = default;
};

// The motion from one frame to the next; the matrix maps normalised
// coordinates of the earlier frame to those of the later one.
struct WarpStabilizerPairMotion {
    std::optional<WarpStabilizerPairMesh> mesh;
    std::uint32_t requested_method = 0;
    // The model that produced the motion, or -1 for the identity fallback.
    std::int32_t resolved_method = -1;
    std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    double inlier_ratio = 0.0;
    std::uint32_t candidates = 0;
    std::uint32_t inliers = 0;
    friend bool operator==(const WarpStabilizerPairMotion&, const WarpStabilizerPairMotion&) = default;
};

struct WarpStabilizerMeshPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const WarpStabilizerMeshPoint&, const WarpStabilizerMeshPoint&) = default;
};

struct WarpStabilizerMeshCorrection {
    std::vector<WarpStabilizerMeshPoint> source_points;
    std::vector<WarpStabilizerMeshPoint> destination_points;
    double auto_scale = 1.0;
    std::uint32_t cols = kWarpMeshCols;
    std::uint32_t rows = kWarpMeshRows;
    friend bool operator==(const WarpStabilizerMeshCorrection&, const WarpStabilizerMeshCorrection&) = default;
};

struct WarpAnalysisApi;

class WarpStabilizerMotionEngine {
public:
    // Opens the module and binds its seven analysis exports.
    static std::expected<WarpStabilizerMotionEngine, MltError> load(const MltRuntime& runtime);

    std::expected<WarpStabilizerPairMotion, MltError> estimate_pair(const WarpLumaFrame& previous,
                                                                    const WarpLumaFrame& next,
                                                                    WarpStabilizerMethod method) const;

    // One correction per frame (pairs + 1).
    std::expected<std::vector<NativeCorrection>, MltError> smooth_projective_path(
        std::span<const WarpStabilizerPairMotion> pairs, double fps, double smoothness) const;

    std::expected<std::vector<WarpStabilizerMeshCorrection>, MltError> smooth_mesh_path(
        std::span<const WarpStabilizerPairMotion> pairs, std::uint32_t width, std::uint32_t height, double fps,
        double smoothness) const;

    const MltRuntime& runtime() const { return *runtime_; }

private:
    WarpStabilizerMotionEngine(std::shared_ptr<const MltRuntime> runtime, std::shared_ptr<const WarpAnalysisApi> api)
        : runtime_(std::move(runtime)), api_(std::move(api)) {}

    std::shared_ptr<const MltRuntime> runtime_;
    std::shared_ptr<const WarpAnalysisApi> api_;
};

// The invalid-analysis-input error with its reason.
MltError warp_input_error(std::string reason);

}  // namespace tavik::mlt
