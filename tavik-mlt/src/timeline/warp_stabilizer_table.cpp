#include "tavik-mlt/timeline/warp_stabilizer_table.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace tavik::mlt::timeline {

namespace {

constexpr std::uint64_t kI32Max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
constexpr std::size_t kProjectiveHeader = 48;
constexpr std::size_t kProjectiveRecord = 88;
constexpr std::size_t kMeshHeader = 64;

MltError table_error(const char* reason) { return MltError::invalid_timeline(reason); }

void put_u32(std::byte* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}
void put_u64(std::byte* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}
void put_f64(std::byte* p, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    put_u64(p, bits);
}

std::uint64_t record_checksum(std::span<const std::byte> record, std::uint64_t index) {
    std::byte le[8];
    put_u64(le, index);
    return fnv1a64(std::span<const std::byte>(le, 8), fnv1a64(record));
}

// start + (count - 1) stays within i64.
bool range_fits(std::int64_t start, std::uint64_t count) {
    if (count == 0) return true;
    const std::uint64_t last = count - 1;
    if (start >= 0) return last <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - start);
    return true;
}

const char* check_matrix(const double (&m)[9], double scale) {
    if (!std::isfinite(scale) || scale < 1.0 || scale > 8.0) return "Dozu Zivedideru auto scale must be within 1..=8";
    for (double v : m) {
        if (!std::isfinite(v)) return "Dozu Zivedideru matrix must be finite";
    }
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (std::abs(m[8]) < 1e-9 || !std::isfinite(det) || std::abs(det) < 1e-12) return "Dozu Zivedideru matrix is singular";
    for (double d : {m[8], m[6] + m[8], m[6] + m[7] + m[8], m[7] + m[8]}) {
        if (!std::isfinite(d) || !(m[8] * d > 0.0)) return "Dozu Zivedideru matrix crosses the projective pole";
    }
    return nullptr;
}

double cross(const WarpStabilizerMeshPoint& a, const WarpStabilizerMeshPoint& b) { return a.x * b.y - a.y * b.x; }
WarpStabilizerMeshPoint minus(const WarpStabilizerMeshPoint& a, const WarpStabilizerMeshPoint& b) {
    return {a.x - b.x, a.y - b.y};
}

const char* check_mesh(const WarpStabilizerMeshCorrection& c, std::uint32_t cols, std::uint32_t rows) {
    const std::size_t points = static_cast<std::size_t>(cols) * rows;
    if (c.source_points.size() != points || c.destination_points.size() != points) {
        return "Dozu Zivedideru mesh point count does not match its geometry";
    }
    if (!std::isfinite(c.auto_scale) || c.auto_scale < 1.0 || c.auto_scale > 8.0) {
        return "Dozu Zivedideru mesh auto scale must be within 1..=8";
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t col = 0; col < cols; ++col) {
            const auto& s = c.source_points[r * cols + col];
            const double gx = static_cast<double>(col) / (cols - 1);
            const double gy = static_cast<double>(r) / (rows - 1);
            if (!std::isfinite(s.x) || !std::isfinite(s.y) || std::abs(s.x - gx) > 1e-12 || std::abs(s.y - gy) > 1e-12) {
                return "Dozu Zivedideru mesh source points must form a regular frame grid";
            }
            const auto& d = c.destination_points[r * cols + col];
            if (!std::isfinite(d.x) || !std::isfinite(d.y) || d.x < -16.0 || d.x > 17.0 || d.y < -16.0 || d.y > 17.0) {
                return "Dozu Zivedideru mesh destination point is outside the render contract";
            }
        }
    }
    const auto& p = c.destination_points;
    for (std::uint32_t r = 0; r + 1 < rows; ++r) {
        for (std::uint32_t col = 0; col + 1 < cols; ++col) {
            const auto& p00 = p[r * cols + col];
            const auto& p01 = p[r * cols + col + 1];
            const auto& p10 = p[(r + 1) * cols + col];
            const auto& p11 = p[(r + 1) * cols + col + 1];
            if (!(cross(minus(p01, p00), minus(p11, p00)) > 1e-10) ||
                !(cross(minus(p11, p00), minus(p10, p00)) > 1e-10)) {
                return "Dozu Zivedideru destination mesh folds over";
            }
        }
    }
    for (std::uint32_t col = 0; col < cols; ++col) {
        if (p[col].y > 1e-7 || p[(rows - 1) * cols + col].y < 0.9999999) {
            return "Dozu Zivedideru destination mesh does not cover frame height";
        }
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        if (p[r * cols].x > 1e-7 || p[r * cols + cols - 1].x < 0.9999999) {
            return "Dozu Zivedideru destination mesh does not cover frame width";
        }
    }
    return nullptr;
}

}  // namespace

std::uint64_t fnv1a64(std::span<const std::byte> bytes, std::uint64_t hash) {
    for (std::byte b : bytes) {
        hash ^= static_cast<std::uint8_t>(b);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::expected<WarpStabilizerTable, MltError> new_warp_stabilizer_table(std::int64_t start,
                                                                       std::span<const NativeCorrection> corrections) {
    const std::uint64_t count = corrections.size();
    if (count >= (std::uint64_t{1} << 32)) return std::unexpected(table_error("Dozu Zivedideru table has too many frames"));
    if (count == 0) return std::unexpected(table_error("Dozu Zivedideru table must contain at least one frame"));
    if (!range_fits(start, count)) return std::unexpected(table_error("Dozu Zivedideru table position range overflows"));
    if (kProjectiveHeader + kProjectiveRecord * count > kI32Max) {
        return std::unexpected(table_error("Dozu Zivedideru table exceeds the MLT data ABI"));
    }
    for (const auto& c : corrections) {
        if (const char* reason = check_matrix(c.matrix, c.auto_scale)) return std::unexpected(table_error(reason));
    }
    auto block = std::make_shared<std::vector<std::byte>>(kProjectiveHeader + kProjectiveRecord * count);
    std::byte* b = block->data();
    std::memcpy(b, "TAVIKWS1", 8);
    put_u32(b + 8, 1);
    put_u32(b + 12, kProjectiveHeader);
    put_u64(b + 16, kProjectiveRecord);
    put_u64(b + 24, static_cast<std::uint64_t>(start));
    put_u64(b + 32, count);
    put_u64(b + 40, fnv1a64(std::span<const std::byte>(b + 8, 32)));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::byte* r = b + kProjectiveHeader + kProjectiveRecord * i;
        for (int k = 0; k < 9; ++k) put_f64(r + 8 * k, corrections[i].matrix[k]);
        put_f64(r + 72, corrections[i].auto_scale);
        put_u64(r + 80, record_checksum(std::span<const std::byte>(r, 80), i));
    }
    WarpStabilizerTable table;
    table.start = static_cast<std::uint64_t>(start);
    table.frame_count = static_cast<std::uint32_t>(count);
    table.bytes = std::move(block);
    return table;
}

std::expected<WarpStabilizerTable, MltError> new_warp_stabilizer_mesh_table(
    std::int64_t start, std::span<const WarpStabilizerMeshCorrection> corrections) {
    const std::uint64_t count = corrections.size();
    if (count >= (std::uint64_t{1} << 32)) {
        return std::unexpected(table_error("Dozu Zivedideru mesh table has too many frames"));
    }
    if (count == 0) return std::unexpected(table_error("Dozu Zivedideru mesh table must contain at least one frame"));
    if (!range_fits(start, count)) {
        return std::unexpected(table_error("Dozu Zivedideru mesh table position range overflows"));
    }
    const std::uint32_t cols = corrections[0].cols;
    const std::uint32_t rows = corrections[0].rows;
    if (cols < 2 || cols > 64 || rows < 2 || rows > 64) {
        return std::unexpected(table_error("Dozu Zivedideru mesh dimensions must be within 2..=64"));
    }
    const std::uint64_t points = static_cast<std::uint64_t>(cols) * rows;
    const std::uint64_t record = 16 * points + 16;
    if (record * count + kMeshHeader > kI32Max) {
        return std::unexpected(table_error("Dozu Zivedideru mesh table exceeds the MLT data ABI"));
    }
    const double scale = corrections[0].auto_scale;
    for (const auto& c : corrections) {
        const bool same_scale = c.auto_scale == scale || (std::isnan(c.auto_scale) && std::isnan(scale));
        if (c.cols != cols || c.rows != rows || !same_scale) {
            return std::unexpected(table_error("Dozu Zivedideru mesh table geometry and auto scale must be range-wide"));
        }
        if (const char* reason = check_mesh(c, cols, rows)) return std::unexpected(table_error(reason));
    }
    auto block = std::make_shared<std::vector<std::byte>>(kMeshHeader + record * count);
    std::byte* b = block->data();
    std::memcpy(b, "TAVIKWM1", 8);
    put_u32(b + 8, 1);
    put_u32(b + 12, kMeshHeader);
    put_u32(b + 16, static_cast<std::uint32_t>(record));
    put_u32(b + 20, cols);
    put_u32(b + 24, rows);
    put_u32(b + 28, 0);
    put_u64(b + 32, static_cast<std::uint64_t>(start));
    put_u64(b + 40, count);
    put_u64(b + 48, points);
    put_u64(b + 56, fnv1a64(std::span<const std::byte>(b + 8, 48)));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::byte* r = b + kMeshHeader + record * i;
        for (std::uint64_t k = 0; k < points; ++k) {
            put_f64(r + 16 * k, corrections[i].destination_points[k].x);
            put_f64(r + 16 * k + 8, corrections[i].destination_points[k].y);
        }
        put_f64(r + 16 * points, scale);
        put_u64(r + 16 * points + 8, record_checksum(std::span<const std::byte>(r, 16 * points + 8), i));
    }
    WarpStabilizerTable table;
    table.start = static_cast<std::uint64_t>(start);
    table.frame_count = static_cast<std::uint32_t>(count);
    table.bytes = std::move(block);
    return table;
}

std::optional<WarpStabilizerTableKind> warp_table_kind(const WarpStabilizerTable& table) {
    if (!table.bytes || table.bytes->size() < 8) return std::nullopt;
    if (std::memcmp(table.bytes->data(), "TAVIKWS1", 8) == 0) return WarpStabilizerTableKind::Projective;
    if (std::memcmp(table.bytes->data(), "TAVIKWM1", 8) == 0) return WarpStabilizerTableKind::Mesh;
    return std::nullopt;
}

}  // namespace tavik::mlt::timeline
