#include "mlt_engine/warp_stabilizer/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "utils/unique_fd.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

namespace {

using mlt::NativeCorrection;
using mlt::WarpStabilizerAnalysisResult;
using mlt::WarpStabilizerMeshCorrection;
using mlt::WarpStabilizerPairMotion;
using Bytes = std::vector<std::uint8_t>;

constexpr char kMagic[8] = {'T', 'A', 'V', 'K', 'W', 'S', 'A', '2'};
constexpr std::uint32_t kVersion = 2;
constexpr std::string_view kKeyTag{"tavik-warp-analysis-key-v2\0", 27};
constexpr std::uint64_t kMaxPayload = 536870777;

WarpCacheError invalid(std::string message) { return WarpCacheError::invalid(std::move(message)); }
WarpCacheError os_error(int err, const std::string& what) {
    return {std::error_code(err, std::generic_category()), what + ": " + std::strerror(err)};
}

bool unit(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

// Little-endian writing into one buffer sized in advance.
struct Writer {
    Bytes& out;
    template <class T>
    void integer(T value) {
        auto u = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    void f64(double v) { integer<std::uint64_t>(std::bit_cast<std::uint64_t>(v)); }
    void raw(std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
};

template <class T>
T read_le(const std::uint8_t* p) {
    std::make_unsigned_t<T> u = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) u = static_cast<std::make_unsigned_t<T>>((u << 8) | p[i]);
    return static_cast<T>(u);
}

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <class T>
    WarpCacheResult<T> integer() {
        if (position_ > std::numeric_limits<std::size_t>::max() - sizeof(T)) {
            return std::unexpected(invalid("Dozu Zivedideru cache cursor overflows"));
        }
        if (position_ + sizeof(T) > bytes_.size()) {
            return std::unexpected(invalid("Dozu Zivedideru cache payload is truncated"));
        }
        const T value = read_le<T>(bytes_.data() + position_);
        position_ += sizeof(T);
        return value;
    }
    WarpCacheResult<double> f64() {
        auto bits = integer<std::uint64_t>();
        if (!bits) return std::unexpected(std::move(bits.error()));
        return std::bit_cast<double>(*bits);
    }
    bool at_end() const { return position_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

#define TRY_READ(var, expr)                                            \
    auto var##_read = (expr);                                          \
    if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
    const auto var = *var##_read

bool valid_method(std::uint32_t code) { return code <= 3; }

// The table rebuilt from the stored corrections must be the result's.
WarpCacheResult<void> check_rebuilt(const WarpStabilizerAnalysisResult& result, bool mesh) {
    auto rebuilt = mesh ? mlt::timeline::new_warp_stabilizer_mesh_table(0, *result.mesh_corrections)
                        : mlt::timeline::new_warp_stabilizer_table(0, result.corrections);
    if (!rebuilt) {
        return std::unexpected(invalid(std::string(mesh ? "invalid cached mesh correction: " : "invalid cached correction: ") +
                                       rebuilt.error().message()));
    }
    if (!(*rebuilt == result.table)) {
        return std::unexpected(invalid("Dozu Zivedideru cache table disagrees with portable corrections"));
    }
    return {};
}

std::string io_context(const std::filesystem::path& path) { return path.string(); }

}  // namespace

utils::Digest32 cache_key(const WarpStabilizerAnalysisRequest& r, const utils::Digest32& identity) {
    Bytes bytes;
    Writer w{bytes};
    w.raw(std::span(reinterpret_cast<const std::uint8_t*>(kKeyTag.data()), kKeyTag.size()));
    w.integer(r.algorithm_version);
    for (const auto* id : {&r.sequence_id, &r.clip_id, &r.effect_id, &r.media_id}) w.raw(id->bytes());
    w.integer<std::uint64_t>(r.source_path.size());
    w.raw(std::span(reinterpret_cast<const std::uint8_t*>(r.source_path.data()), r.source_path.size()));
    for (std::uint32_t v : {r.source_width, r.source_height, r.sequence_width, r.sequence_height, r.fps_num, r.fps_den,
                            r.source_in, r.clip_duration, r.effect_start, r.effect_duration, r.method}) {
        w.integer(v);
    }
    for (std::uint64_t v : {r.source_fps_bits, r.source_duration_bits, r.playback_rate_bits, r.smoothness_bits}) {
        w.integer(v);
    }
    w.integer(static_cast<std::int16_t>(r.display_rotation_degrees));
    if (r.source_frame_offset_bits != 0) {
        constexpr std::string_view tag = "source_frame_offset";
        w.raw(std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()));
        w.integer(r.source_frame_offset_bits);
    }
    w.integer<std::uint8_t>(r.display_flip_horizontal ? 1 : 0);
    w.integer<std::uint64_t>(r.playback_points.size());
    for (const auto& p : r.playback_points) {
        w.integer(p.frame);
        w.integer(std::bit_cast<std::uint64_t>(p.value));
        w.integer<std::uint8_t>(p.interpolation);
    }
    if (r.freeze_frame_bits) {
        w.integer<std::uint8_t>(1);
        w.integer(*r.freeze_frame_bits);
    } else {
        w.integer<std::uint8_t>(0);
    }
    w.raw(identity);
    utils::Blake3 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

WarpCacheResult<std::vector<mlt::WarpStabilizerMeshPoint>> regular_mesh_points(std::uint32_t cols, std::uint32_t rows) {
    if (cols < 2 || cols > 64 || rows < 2 || rows > 64) {
        return std::unexpected(invalid("Dozu Zivedideru correction mesh dimensions are invalid"));
    }
    std::vector<mlt::WarpStabilizerMeshPoint> points;
    points.reserve(static_cast<std::size_t>(cols) * rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            points.push_back({static_cast<double>(c) / (cols - 1), static_cast<double>(r) / (rows - 1)});
        }
    }
    return points;
}

WarpCacheResult<void> validate_result(const WarpStabilizerAnalysisRequest& request,
                                      const WarpStabilizerAnalysisResult& result) {
    if (request.algorithm_version != 3) {
        return std::unexpected(invalid("unsupported Dozu Zivedideru analysis algorithm version"));
    }
    if (result.analysis_width < 33 || result.analysis_width > 960 || result.analysis_height < 33 ||
        result.analysis_height > 960) {
        return std::unexpected(invalid("Dozu Zivedideru cache analysis dimensions are invalid"));
    }
    const std::size_t expected_pairs = request.effect_duration == 0 ? 0 : request.effect_duration - 1;
    if (result.table.frame_count != request.effect_duration || result.table.start != 0 ||
        result.pairs.size() != expected_pairs) {
        return std::unexpected(invalid("Dozu Zivedideru cache result does not cover the requested range"));
    }
    if (!valid_method(request.method)) return std::unexpected(invalid("invalid requested Dozu Zivedideru method"));
    for (const auto& pair : result.pairs) {
        bool ok = pair.requested_method == request.method &&
                  (pair.resolved_method == -1 ||
                   (pair.resolved_method >= static_cast<std::int32_t>(request.method) && pair.resolved_method <= 3)) &&
                  unit(pair.inlier_ratio) && pair.candidates >= pair.inliers;
        for (double v : pair.matrix) ok = ok && std::isfinite(v);
        if (!ok) return std::unexpected(invalid("Dozu Zivedideru cache pair metadata is invalid"));
        if (pair.mesh.has_value() != (pair.resolved_method == 0)) {
            return std::unexpected(invalid("Dozu Zivedideru cache mesh and fallback disagree"));
        }
        if (pair.mesh) {
            const auto& m = *pair.mesh;
            const std::uint64_t size = static_cast<std::uint64_t>(m.cols) * m.rows;
            if (size > std::numeric_limits<std::uint32_t>::max()) {
                return std::unexpected(invalid("Dozu Zivedideru mesh size overflows"));
            }
            bool mesh_ok = m.width == result.analysis_width && m.height == result.analysis_height && m.cols >= 2 &&
                           m.cols <= 64 && m.rows >= 2 && m.rows <= 64 && m.nodes.size() == size && unit(m.confidence);
            for (const auto& n : m.nodes) mesh_ok = mesh_ok && std::isfinite(n.dx) && std::isfinite(n.dy) && unit(n.weight);
            if (!mesh_ok) return std::unexpected(invalid("Dozu Zivedideru cache mesh metadata is invalid"));
        }
    }
    using Kind = mlt::timeline::WarpStabilizerTableKind;
    if (request.method != 0) {
        if (result.mesh_corrections || result.corrections.size() != request.effect_duration ||
            mlt::timeline::warp_table_kind(result.table) != Kind::Projective) {
            return std::unexpected(invalid("projective Dozu Zivedideru cache correction model is inconsistent"));
        }
        return check_rebuilt(result, false);
    }
    if (!result.mesh_corrections) return std::unexpected(invalid("Subspace Warp cache is missing mesh corrections"));
    if (!result.corrections.empty() || result.mesh_corrections->size() != request.effect_duration ||
        mlt::timeline::warp_table_kind(result.table) != Kind::Mesh) {
        return std::unexpected(invalid("Subspace Warp cache correction model is inconsistent"));
    }
    return check_rebuilt(result, true);
}

std::filesystem::path WarpStabilizerAnalysisCache::path_for(const utils::Digest32& key) const {
    return folder_ / (utils::hex(key) + ".swsa");
}

WarpCacheResult<std::optional<WarpStabilizerAnalysisResult>> WarpStabilizerAnalysisCache::load(
    const WarpStabilizerAnalysisRequest& request, const utils::Digest32& identity) const {
    const auto key = cache_key(request, identity);
    const auto path = path_for(key);
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<WarpStabilizerAnalysisResult>{};
        return std::unexpected(os_error(errno, "failed to open " + io_context(path)));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno, "failed to read metadata of " + io_context(path)));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length < kWarpCacheHeaderSize || length > kWarpCacheMaxFileSize) {
        return std::unexpected(invalid("Dozu Zivedideru cache file length is outside its format limits"));
    }
    Bytes file(length);
    std::size_t done = 0;
    while (done < file.size()) {
        const ssize_t n = ::read(fd.get(), file.data() + done, file.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno, "failed to read " + io_context(path)));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done < kWarpCacheHeaderSize) return std::unexpected(invalid("Dozu Zivedideru cache header is truncated"));
    file.resize(done);
    const std::uint8_t* h = file.data();

    if (std::memcmp(h, kMagic, 8) != 0 || read_le<std::uint32_t>(h + 8) != kVersion ||
        read_le<std::uint32_t>(h + 12) != kWarpCacheHeaderSize) {
        return std::unexpected(invalid("unrecognized Dozu Zivedideru cache header"));
    }
    const auto width = read_le<std::uint32_t>(h + 16);
    const auto height = read_le<std::uint32_t>(h + 20);
    const auto pair_count = read_le<std::uint32_t>(h + 24);
    const auto frame_count = read_le<std::uint32_t>(h + 28);
    const auto payload_length = read_le<std::uint64_t>(h + 32);
    if (std::memcmp(h + 40, identity.data(), 32) != 0 || std::memcmp(h + 72, key.data(), 32) != 0) {
        return std::unexpected(invalid("Dozu Zivedideru cache identity does not match the request"));
    }
    if (payload_length > std::numeric_limits<std::uint64_t>::max() - kWarpCacheHeaderSize) {
        return std::unexpected(invalid("Dozu Zivedideru cache length overflows"));
    }
    if (kWarpCacheHeaderSize + payload_length != file.size()) {
        return std::unexpected(invalid("Dozu Zivedideru cache payload length is inconsistent"));
    }
    const std::span<const std::uint8_t> payload(file.data() + kWarpCacheHeaderSize, payload_length);
    {
        utils::Blake3 hasher;
        hasher.update(payload);
        if (std::memcmp(hasher.finish().data(), h + 104, 32) != 0) {
            return std::unexpected(invalid("Dozu Zivedideru cache payload checksum mismatch"));
        }
    }
    const std::uint32_t expected_pairs = request.effect_duration == 0 ? 0 : request.effect_duration - 1;
    if (frame_count != request.effect_duration || pair_count != expected_pairs) {
        return std::unexpected(invalid("Dozu Zivedideru cache range does not match the request"));
    }
    if (payload_length < static_cast<std::uint64_t>(pair_count) * 100 + 4) {
        return std::unexpected(invalid("Dozu Zivedideru cache record counts exceed the payload"));
    }

    Cursor cursor(payload);
    WarpStabilizerAnalysisResult result;
    result.analysis_width = width;
    result.analysis_height = height;
    result.pairs.reserve(pair_count);
    for (std::uint32_t p = 0; p < pair_count; ++p) {
        WarpStabilizerPairMotion pair;
        TRY_READ(requested, cursor.integer<std::uint32_t>());
        if (!valid_method(requested)) return std::unexpected(invalid("invalid requested Dozu Zivedideru method"));
        TRY_READ(resolved, cursor.integer<std::uint32_t>());
        if (resolved != 0xFFFFFFFFu && !valid_method(resolved)) {
            return std::unexpected(invalid("invalid resolved Dozu Zivedideru method"));
        }
        pair.requested_method = requested;
        pair.resolved_method = static_cast<std::int32_t>(resolved);
        for (auto& v : pair.matrix) {
            TRY_READ(value, cursor.f64());
            v = value;
        }
        TRY_READ(ratio, cursor.f64());
        TRY_READ(candidates, cursor.integer<std::uint32_t>());
        TRY_READ(inliers, cursor.integer<std::uint32_t>());
        TRY_READ(flag, cursor.integer<std::uint32_t>());
        pair.inlier_ratio = ratio;
        pair.candidates = candidates;
        pair.inliers = inliers;
        if (flag > 1) return std::unexpected(invalid("invalid Dozu Zivedideru mesh presence flag"));
        if (flag == 1) {
            mlt::WarpStabilizerPairMesh mesh;
            TRY_READ(mw, cursor.integer<std::uint32_t>());
            TRY_READ(mh, cursor.integer<std::uint32_t>());
            TRY_READ(cols, cursor.integer<std::uint32_t>());
            TRY_READ(rows, cursor.integer<std::uint32_t>());
            TRY_READ(confidence, cursor.f64());
            TRY_READ(node_count, cursor.integer<std::uint32_t>());
            const std::uint64_t size = static_cast<std::uint64_t>(cols) * rows;
            if (size > std::numeric_limits<std::uint32_t>::max()) {
                return std::unexpected(invalid("Dozu Zivedideru mesh size overflows"));
            }
            if (mw != width || mh != height || cols < 2 || cols > 64 || rows < 2 || rows > 64 || node_count != size ||
                !unit(confidence)) {
                return std::unexpected(invalid("Dozu Zivedideru cache mesh header is invalid"));
            }
            mesh.width = mw;
            mesh.height = mh;
            mesh.cols = cols;
            mesh.rows = rows;
            mesh.confidence = confidence;
            mesh.nodes.reserve(node_count);
            for (std::uint32_t n = 0; n < node_count; ++n) {
                TRY_READ(dx, cursor.f64());
                TRY_READ(dy, cursor.f64());
                TRY_READ(weight, cursor.f64());
                mesh.nodes.push_back({dx, dy, weight});
            }
            pair.mesh = std::move(mesh);
        }
        result.pairs.push_back(std::move(pair));
    }
    TRY_READ(model, cursor.integer<std::uint32_t>());
    if (model == 0) {
        result.corrections.reserve(frame_count);
        for (std::uint32_t f = 0; f < frame_count; ++f) {
            NativeCorrection c{};
            for (double& v : c.matrix) {
                TRY_READ(value, cursor.f64());
                v = value;
            }
            TRY_READ(scale, cursor.f64());
            c.auto_scale = scale;
            result.corrections.push_back(c);
        }
        auto table = mlt::timeline::new_warp_stabilizer_table(0, result.corrections);
        if (!table) return std::unexpected(invalid("invalid cached correction: " + table.error().message()));
        result.table = std::move(*table);
    } else if (model == 1) {
        TRY_READ(cols, cursor.integer<std::uint32_t>());
        TRY_READ(rows, cursor.integer<std::uint32_t>());
        TRY_READ(scale, cursor.f64());
        auto grid = regular_mesh_points(cols, rows);
        if (!grid) return std::unexpected(std::move(grid.error()));
        auto& meshes = result.mesh_corrections.emplace();
        meshes.reserve(frame_count);
        for (std::uint32_t f = 0; f < frame_count; ++f) {
            WarpStabilizerMeshCorrection c;
            c.source_points = *grid;
            c.destination_points.reserve(grid->size());
            for (std::size_t i = 0; i < grid->size(); ++i) {
                TRY_READ(x, cursor.f64());
                TRY_READ(y, cursor.f64());
                c.destination_points.push_back({x, y});
            }
            c.auto_scale = scale;
            c.cols = cols;
            c.rows = rows;
            meshes.push_back(std::move(c));
        }
        auto table = mlt::timeline::new_warp_stabilizer_mesh_table(0, meshes);
        if (!table) return std::unexpected(invalid("invalid cached mesh correction: " + table.error().message()));
        result.table = std::move(*table);
    } else {
        return std::unexpected(invalid("invalid Dozu Zivedideru correction model"));
    }
    if (!cursor.at_end()) return std::unexpected(invalid("Dozu Zivedideru cache payload has trailing bytes"));
    if (auto valid = validate_result(request, result); !valid) return std::unexpected(std::move(valid.error()));
    return std::optional<WarpStabilizerAnalysisResult>(std::move(result));
}

WarpCacheResult<void> WarpStabilizerAnalysisCache::store(const WarpStabilizerAnalysisRequest& request,
                                                         const utils::Digest32& identity,
                                                         const WarpStabilizerAnalysisResult& result) const {
    if (auto valid = validate_result(request, result); !valid) return valid;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return std::unexpected(WarpCacheError{ec, "failed to create " + io_context(folder_) + ": " + ec.message()});
    const auto key = cache_key(request, identity);
    const auto path = path_for(key);

    // Sized with overflow checks before anything is encoded.
    std::uint64_t nodes = 0;
    std::uint64_t meshed = 0;
    for (const auto& pair : result.pairs) {
        if (!pair.mesh) continue;
        ++meshed;
        if (nodes > std::numeric_limits<std::uint64_t>::max() - pair.mesh->nodes.size()) {
            return std::unexpected(invalid("Dozu Zivedideru mesh node count overflows"));
        }
        nodes += pair.mesh->nodes.size();
    }
    const std::uint64_t pairs = result.pairs.size();
    if (pairs > std::numeric_limits<std::uint64_t>::max() / 100 || nodes > std::numeric_limits<std::uint64_t>::max() / 24) {
        return std::unexpected(invalid("Dozu Zivedideru cache payload size overflows"));
    }
    const bool mesh = result.mesh_corrections.has_value();
    if (mesh ? (result.mesh_corrections->empty() || !result.corrections.empty()) : result.corrections.empty()) {
        return std::unexpected(invalid("Dozu Zivedideru cache result must contain exactly one correction model"));
    }
    const std::uint64_t frames = result.table.frame_count;
    std::uint64_t size = pairs * 100 + meshed * 28 + nodes * 24 + 4;
    if (mesh) {
        const auto& first = result.mesh_corrections->front();
        const std::uint64_t cells = static_cast<std::uint64_t>(first.cols) * first.rows;
        if (cells > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(invalid("Dozu Zivedideru mesh size overflows"));
        }
        size += 16 + frames * cells * 16;
    } else {
        size += frames * 80;
    }
    if (size >= kMaxPayload) return std::unexpected(invalid("Dozu Zivedideru cache exceeds its format size limit"));

    Bytes payload;
    payload.reserve(size);
    Writer w{payload};
    for (const auto& pair : result.pairs) {
        w.integer(pair.requested_method);
        w.integer(pair.resolved_method);
        for (double v : pair.matrix) w.f64(v);
        w.f64(pair.inlier_ratio);
        w.integer(pair.candidates);
        w.integer(pair.inliers);
        w.integer<std::uint32_t>(pair.mesh ? 1 : 0);
        if (!pair.mesh) continue;
        const auto& m = *pair.mesh;
        if (m.nodes.size() > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(invalid("Dozu Zivedideru mesh node count exceeds u32"));
        }
        w.integer(m.width);
        w.integer(m.height);
        w.integer(m.cols);
        w.integer(m.rows);
        w.f64(m.confidence);
        w.integer(static_cast<std::uint32_t>(m.nodes.size()));
        for (const auto& n : m.nodes) {
            w.f64(n.dx);
            w.f64(n.dy);
            w.f64(n.weight);
        }
    }
    if (mesh) {
        const auto& first = result.mesh_corrections->front();
        w.integer<std::uint32_t>(1);
        w.integer(first.cols);
        w.integer(first.rows);
        w.f64(first.auto_scale);
        for (const auto& c : *result.mesh_corrections) {
            for (const auto& p : c.destination_points) {
                w.f64(p.x);
                w.f64(p.y);
            }
        }
    } else {
        w.integer<std::uint32_t>(0);
        for (const auto& c : result.corrections) {
            for (double v : c.matrix) w.f64(v);
            w.f64(c.auto_scale);
        }
    }

    Bytes file;
    file.reserve(kWarpCacheHeaderSize + payload.size());
    Writer fw{file};
    fw.raw(std::span(reinterpret_cast<const std::uint8_t*>(kMagic), 8));
    fw.integer(kVersion);
    fw.integer(static_cast<std::uint32_t>(kWarpCacheHeaderSize));
    fw.integer(result.analysis_width);
    fw.integer(result.analysis_height);
    fw.integer(static_cast<std::uint32_t>(pairs));
    fw.integer(result.table.frame_count);
    fw.integer<std::uint64_t>(payload.size());
    fw.raw(identity);
    fw.raw(key);
    utils::Blake3 hasher;
    hasher.update(payload);
    fw.raw(hasher.finish());
    fw.raw(payload);

    // Exclusive temporary beside the entry, then one rename: a reader sees
    // the old entry or the new one, and a torn write fails the length or
    // hash check on the next load.
    const auto temporary = folder_ / ("." + utils::hex(key) + "." + utils::Uuid::v4().to_string() + ".tmp");
    const auto fail = [&](int err, const std::string& what) -> WarpCacheResult<void> {
        ::unlink(temporary.c_str());
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
        return std::unexpected(os_error(err, what));
    };
    utils::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return fail(errno, "failed to create " + io_context(temporary));
    std::size_t written = 0;
    while (written < file.size()) {
        const ssize_t n = ::write(fd.get(), file.data() + written, file.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno, "failed to write " + io_context(temporary));
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0) return fail(errno, "failed to close " + io_context(temporary));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno, "failed to rename " + io_context(temporary));
    return {};
}

WarpCacheResult<void> WarpStabilizerAnalysisCache::remove(const WarpStabilizerAnalysisRequest& request,
                                                          const utils::Digest32& identity) const {
    const auto path = path_for(cache_key(request, identity));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(os_error(errno, "failed to remove " + io_context(path)));
    }
    return {};
}

}  // namespace tavik::mlt_engine::warp_stabilizer
