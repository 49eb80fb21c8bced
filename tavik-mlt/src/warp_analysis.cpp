#include "tavik-mlt/warp_analysis.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "tavik-mlt/library.hpp"
#include "tavik-mlt/src/module_loader.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt {

namespace {

constexpr std::uint64_t kI32Max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
constexpr int kTooLittleMotion = 2;

using DefaultsFn = NativeParameters (*)();
using TranslationFn = int (*)(const std::uint8_t*, std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t,
                              std::int32_t, const NativeParameters*, NativeTranslation*);
using SimilarityFn = int (*)(const std::uint8_t*, std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t,
                             std::int32_t, const NativeParameters*, NativeSimilarity*);
using HomographyFn = int (*)(const std::uint8_t*, std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t,
                             std::int32_t, const NativeParameters*, NativeHomography*);
using MeshFn = int (*)(const std::uint8_t*, std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t,
                       std::int32_t, const NativeParameters*, std::int32_t, std::int32_t, NativeMeshMotion*,
                       NativeMeshNode*, std::int64_t);
using SmoothMeshFn = int (*)(const NativeMeshMotion*, const NativeMeshNode*, std::int64_t, std::int32_t, std::int32_t,
                             double*, double*, std::int64_t, double, double, double*);
using SmoothProjectiveFn = int (*)(const NativeHomography*, std::int64_t, NativeCorrection*, double, double);

std::uint32_t non_negative(std::int32_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

std::array<double, 9> matrix_of(const double (&m)[9]) {
    std::array<double, 9> out{};
    for (std::size_t i = 0; i < 9; ++i) out[i] = m[i];
    return out;
}

std::expected<void, MltError> check_rate_and_smoothness(double fps, double smoothness) {
    if (!std::isfinite(fps) || fps < 1.0 || fps > 1000.0) return std::unexpected(warp_input_error("frame rate must be within 1..=1000"));
    if (!std::isfinite(smoothness) || smoothness < 0.0 || smoothness > 100.0) {
        return std::unexpected(warp_input_error("smoothness must be within 0..=100"));
    }
    return {};
}

std::expected<void, MltError> check_counts(const WarpStabilizerPairMotion& pair) {
    if (pair.candidates > kI32Max) return std::unexpected(warp_input_error("candidate count exceeds the native ABI"));
    if (pair.inliers > kI32Max) return std::unexpected(warp_input_error("inlier count exceeds the native ABI"));
    return {};
}

NativeHomography native_homography(const WarpStabilizerPairMotion& pair) {
    NativeHomography h{};
    for (std::size_t i = 0; i < 9; ++i) h.matrix[i] = pair.matrix[i];
    h.inlier_ratio = pair.inlier_ratio;
    h.candidates = static_cast<std::int32_t>(pair.candidates);
    h.inliers = static_cast<std::int32_t>(pair.inliers);
    return h;
}

bool unit(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

}  // namespace

struct WarpAnalysisApi {
    std::shared_ptr<DynamicLibrary> library;
    DefaultsFn defaults = nullptr;
    TranslationFn translation = nullptr;
    SimilarityFn similarity = nullptr;
    HomographyFn homography = nullptr;
    MeshFn mesh = nullptr;
    SmoothMeshFn smooth_mesh = nullptr;
    SmoothProjectiveFn smooth_projective = nullptr;
};

MltError warp_input_error(std::string reason) { return mlt_error_kind::InvalidWarpAnalysisInput{std::move(reason)}; }

std::expected<WarpStabilizerMethod, MltError> warp_method_from_code(std::uint32_t code) {
    if (code > 3) return std::unexpected(warp_input_error("method " + std::to_string(code) + " is outside 0..=3"));
    return static_cast<WarpStabilizerMethod>(code);
}

std::expected<WarpLumaFrame, MltError> WarpLumaFrame::create(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t stride) {
    if (stride > kI32Max || width == 0 || width > kI32Max || height == 0 || height > kI32Max || stride < width) {
        return std::unexpected(warp_input_error("luma dimensions or stride are outside the native ABI"));
    }
    if (bytes.size() < static_cast<std::uint64_t>(height) * stride) {
        return std::unexpected(warp_input_error("luma buffer is shorter than stride times height"));
    }
    return WarpLumaFrame(bytes, width, height, stride);
}

std::expected<WarpStabilizerMotionEngine, MltError> WarpStabilizerMotionEngine::load(const MltRuntime& runtime) {
    auto library = module_loader::open_analysis_library(runtime);
    if (!library) return std::unexpected(std::move(library.error()));
    auto api = std::make_shared<WarpAnalysisApi>();
    api->library = std::make_shared<DynamicLibrary>(std::move(*library));
    std::optional<MltError> missing;
    const auto bind = [&]<typename F>(F& slot, const char* name) {
        if (missing) return;
        auto function = library_function<F>(*api->library, name);
        if (!function) {
            missing.emplace(mlt_error_kind::WarpAnalysisMissingSymbol{name, std::move(function.error())});
            return;
        }
        slot = *function;
    };
    bind(api->defaults, "tavik_warp_translation_defaults");
    bind(api->translation, "tavik_warp_estimate_translation");
    bind(api->similarity, "tavik_warp_estimate_similarity");
    bind(api->homography, "tavik_warp_estimate_homography");
    bind(api->mesh, "tavik_warp_estimate_mesh");
    bind(api->smooth_mesh, "tavik_warp_smooth_mesh_path");
    bind(api->smooth_projective, "tavik_warp_smooth_projective_path");
    if (missing) return std::unexpected(std::move(*missing));
    return WarpStabilizerMotionEngine(std::make_shared<const MltRuntime>(runtime), std::move(api));
}

std::expected<WarpStabilizerPairMotion, MltError> WarpStabilizerMotionEngine::estimate_pair(
    const WarpLumaFrame& previous, const WarpLumaFrame& next, WarpStabilizerMethod method) const {
    if (previous.width() != next.width() || previous.height() != next.height() || previous.width() < 33 ||
        previous.height() < 33) {
        return std::unexpected(warp_input_error("adjacent luma frames must share dimensions larger than 32 pixels"));
    }
    const NativeParameters params = api_->defaults();
    const auto w = static_cast<std::int32_t>(previous.width());
    const auto h = static_cast<std::int32_t>(previous.height());
    const auto ps = static_cast<std::int32_t>(previous.stride());
    const auto ns = static_cast<std::int32_t>(next.stride());
    const double W = previous.width();
    const double H = previous.height();

    WarpStabilizerPairMotion pair;
    pair.requested_method = static_cast<std::uint32_t>(method);
    auto stage = static_cast<std::uint32_t>(method);
    for (;; ++stage) {
        int code = 0;
        switch (static_cast<WarpStabilizerMethod>(stage)) {
            case WarpStabilizerMethod::Subspace: {
                NativeMeshMotion motion{};
                std::vector<NativeMeshNode> nodes(kWarpMeshNodes, NativeMeshNode{});
                code = api_->mesh(previous.data(), ps, next.data(), ns, w, h, &params, kWarpMeshCols, kWarpMeshRows,
                                  &motion, nodes.data(), static_cast<std::int64_t>(nodes.size()));
                if (code == 0) {
                    WarpStabilizerPairMesh mesh;
                    mesh.nodes.reserve(nodes.size());
                    for (const auto& n : nodes) mesh.nodes.push_back({n.dx, n.dy, n.weight});
                    mesh.confidence = motion.confidence;
                    mesh.width = non_negative(motion.width);
                    mesh.height = non_negative(motion.height);
                    mesh.cols = non_negative(motion.cols);
                    mesh.rows = non_negative(motion.rows);
                    pair.mesh = std::move(mesh);
                    pair.matrix = matrix_of(motion.homography.matrix);
                    pair.inlier_ratio = motion.homography.inlier_ratio;
                    pair.candidates = non_negative(motion.homography.candidates);
                    pair.inliers = non_negative(motion.homography.inliers);
                    pair.resolved_method = 0;
                    return pair;
                }
                if (code != kTooLittleMotion) {
                    return std::unexpected(mlt_error_kind::WarpAnalysisOperation{"estimate_mesh", code});
                }
                break;
            }
            case WarpStabilizerMethod::Homography: {
                NativeHomography motion{};
                code = api_->homography(previous.data(), ps, next.data(), ns, w, h, &params, &motion);
                if (code == 0) {
                    pair.matrix = matrix_of(motion.matrix);
                    pair.inlier_ratio = motion.inlier_ratio;
                    pair.candidates = non_negative(motion.candidates);
                    pair.inliers = non_negative(motion.inliers);
                    pair.resolved_method = 1;
                    return pair;
                }
                if (code != kTooLittleMotion) {
                    return std::unexpected(mlt_error_kind::WarpAnalysisOperation{"estimate_homography", code});
                }
                break;
            }
            case WarpStabilizerMethod::Similarity: {
                NativeSimilarity motion{};
                code = api_->similarity(previous.data(), ps, next.data(), ns, w, h, &params, &motion);
                if (code == 0) {
                    const double a = motion.scale * std::cos(motion.angle);
                    const double b = motion.scale * std::sin(motion.angle);
                    pair.matrix = {a, -b, motion.tx / W + 0.5 - 0.5 * a + 0.5 * b,
                                   b, a,  motion.ty / H + 0.5 - 0.5 * b - 0.5 * a,
                                   0, 0,  1};
                    pair.inlier_ratio = motion.inlier_ratio;
                    pair.candidates = non_negative(motion.candidates);
                    pair.inliers = non_negative(motion.inliers);
                    pair.resolved_method = 2;
                    return pair;
                }
                if (code != kTooLittleMotion) {
                    return std::unexpected(mlt_error_kind::WarpAnalysisOperation{"estimate_similarity", code});
                }
                break;
            }
            case WarpStabilizerMethod::Translation: {
                NativeTranslation motion{};
                code = api_->translation(previous.data(), ps, next.data(), ns, w, h, &params, &motion);
                if (code == 0) {
                    pair.matrix = {1, 0, motion.dx / W, 0, 1, motion.dy / H, 0, 0, 1};
                    pair.inlier_ratio = motion.inlier_ratio;
                    pair.candidates = non_negative(motion.candidates);
                    pair.inliers = non_negative(motion.inliers);
                    pair.resolved_method = 3;
                    return pair;
                }
                if (code != kTooLittleMotion) {
                    return std::unexpected(mlt_error_kind::WarpAnalysisOperation{"estimate_translation", code});
                }
                // Every model found too little motion: the identity.
                pair.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                pair.inlier_ratio = 0.0;
                pair.candidates = 0;
                pair.inliers = 0;
                pair.resolved_method = -1;
                return pair;
            }
        }
    }
}

std::expected<std::vector<NativeCorrection>, MltError> WarpStabilizerMotionEngine::smooth_projective_path(
    std::span<const WarpStabilizerPairMotion> pairs, double fps, double smoothness) const {
    if (auto ok = check_rate_and_smoothness(fps, smoothness); !ok) return std::unexpected(std::move(ok.error()));
    if (pairs.empty()) return std::vector<NativeCorrection>{NativeCorrection{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0}};
    for (const auto& pair : pairs) {
        if (pair.mesh) {
            return std::unexpected(warp_input_error(
                "Subspace mesh pairs require the mesh temporal smoother and cannot be flattened"));
        }
    }
    if (pairs.size() > kI32Max) return std::unexpected(warp_input_error("motion path has too many frames"));
    std::vector<NativeHomography> motions;
    motions.reserve(pairs.size());
    for (const auto& pair : pairs) {
        if (auto ok = check_counts(pair); !ok) return std::unexpected(std::move(ok.error()));
        motions.push_back(native_homography(pair));
    }
    std::vector<NativeCorrection> corrections(pairs.size() + 1, NativeCorrection{});
    const int code = api_->smooth_projective(motions.data(), static_cast<std::int64_t>(motions.size()),
                                             corrections.data(), fps, smoothness);
    if (code != 0) return std::unexpected(mlt_error_kind::WarpAnalysisOperation{"smooth_projective_path", code});
    return corrections;
}

std::expected<std::vector<WarpStabilizerMeshCorrection>, MltError> WarpStabilizerMotionEngine::smooth_mesh_path(
    std::span<const WarpStabilizerPairMotion> pairs, std::uint32_t width, std::uint32_t height, double fps,
    double smoothness) const {
    if (width < 33 || height < 33 || width > kI32Max || height > kI32Max) {
        return std::unexpected(warp_input_error("mesh analysis dimensions must be within 33..=i32::MAX"));
    }
    if (auto ok = check_rate_and_smoothness(fps, smoothness); !ok) return std::unexpected(std::move(ok.error()));
    if (pairs.size() > kI32Max) return std::unexpected(warp_input_error("motion path has too many frames"));
    if ((pairs.size() + 1) * kWarpMeshNodes > kI32Max) {
        return std::unexpected(warp_input_error("mesh correction point count exceeds the native ABI"));
    }
    std::vector<NativeMeshMotion> motions;
    std::vector<NativeMeshNode> nodes;
    motions.reserve(pairs.size());
    nodes.reserve(pairs.size() * kWarpMeshNodes);
    for (const auto& pair : pairs) {
        if (pair.requested_method != 0) {
            return std::unexpected(warp_input_error("mesh smoothing requires Subspace-requested motion pairs"));
        }
        bool finite = unit(pair.inlier_ratio) && pair.candidates >= pair.inliers;
        for (double v : pair.matrix) finite = finite && std::isfinite(v);
        if (!finite) return std::unexpected(warp_input_error("mesh smoothing received invalid projective pair metadata"));
        if (pair.mesh.has_value() != (pair.resolved_method == 0)) {
            return std::unexpected(warp_input_error("Subspace pair mesh and fallback metadata disagree"));
        }
        if (pair.mesh) {
            const auto& m = *pair.mesh;
            bool ok = m.width == width && m.height == height && m.cols == kWarpMeshCols && m.rows == kWarpMeshRows &&
                      m.nodes.size() == kWarpMeshNodes && unit(m.confidence);
            for (const auto& n : m.nodes) ok = ok && std::isfinite(n.dx) && std::isfinite(n.dy) && unit(n.weight);
            if (!ok) return std::unexpected(warp_input_error("Subspace pair mesh does not match the analysis geometry"));
        }
        if (auto ok = check_counts(pair); !ok) return std::unexpected(std::move(ok.error()));
        NativeMeshMotion motion{};
        motion.homography = native_homography(pair);
        motion.width = static_cast<std::int32_t>(width);
        motion.height = static_cast<std::int32_t>(height);
        motion.cols = kWarpMeshCols;
        motion.rows = kWarpMeshRows;
        motion.confidence = pair.mesh ? pair.mesh->confidence : 0.0;
        motions.push_back(motion);
        if (pair.mesh) {
            for (const auto& n : pair.mesh->nodes) nodes.push_back({n.dx, n.dy, n.weight});
        } else {
            nodes.insert(nodes.end(), kWarpMeshNodes, NativeMeshNode{});
        }
    }
    const std::size_t points = (pairs.size() + 1) * kWarpMeshNodes;
    std::vector<WarpStabilizerMeshPoint> source(points);
    std::vector<WarpStabilizerMeshPoint> destination(points);
    static_assert(sizeof(WarpStabilizerMeshPoint) == 2 * sizeof(double));
    double auto_scale = 0.0;
    const int code = api_->smooth_mesh(
        motions.empty() ? nullptr : motions.data(), nodes.empty() ? nullptr : nodes.data(),
        static_cast<std::int64_t>(motions.size()), kWarpMeshCols, kWarpMeshRows,
        reinterpret_cast<double*>(source.data()), reinterpret_cast<double*>(destination.data()),
        static_cast<std::int64_t>(points), fps, smoothness, &auto_scale);
    if (code != 0) return std::unexpected(mlt_error_kind::WarpAnalysisOperation{"smooth_mesh_path", code});
    if (!std::isfinite(auto_scale) || auto_scale < 1.0 || auto_scale > 8.0) {
        return std::unexpected(warp_input_error("native mesh smoother returned an invalid auto scale"));
    }
    std::vector<WarpStabilizerMeshCorrection> out;
    out.reserve(pairs.size() + 1);
    for (std::size_t f = 0; f <= pairs.size(); ++f) {
        WarpStabilizerMeshCorrection correction;
        correction.source_points.assign(source.begin() + f * kWarpMeshNodes, source.begin() + (f + 1) * kWarpMeshNodes);
        correction.destination_points.assign(destination.begin() + f * kWarpMeshNodes,
                                             destination.begin() + (f + 1) * kWarpMeshNodes);
        for (std::size_t i = 0; i < kWarpMeshNodes; ++i) {
            const auto& s = correction.source_points[i];
            const auto& d = correction.destination_points[i];
            if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(d.x) || !std::isfinite(d.y)) {
                return std::unexpected(warp_input_error("native mesh smoother returned a non-finite point"));
            }
        }
        correction.auto_scale = auto_scale;
        out.push_back(std::move(correction));
    }
    return out;
}

}  // namespace tavik::mlt
