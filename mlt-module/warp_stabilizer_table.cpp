// The correction table: one correction per frame in a self-checking
// little-endian block, written by the analysis and read by the filter. Every
// header and record carries an FNV-1a checksum so a damaged block is refused.
#include "warp_stabilizer.hpp"

#include <cmath>
#include <cstring>

namespace {

constexpr char kProjectiveMagic[8] = {'T', 'A', 'V', 'I', 'K', 'W', 'S', '1'};
constexpr char kMeshMagic[8] = {'T', 'A', 'V', 'I', 'K', 'W', 'M', '1'};
constexpr uint64_t kProjectiveHeader = 48;
constexpr uint64_t kProjectiveRecord = 88;
constexpr uint64_t kMaxProjectiveCount = 0x2e8ba2e8ba2e8b9ULL;
constexpr uint64_t kMeshHeader = 64;
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr uint64_t kPositionLimit = uint64_t{1} << 63;

uint64_t fnv1a(const uint8_t* bytes, size_t length, uint64_t hash = kFnvBasis) {
    for (size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

uint64_t fnv1a_continue(uint64_t hash, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return fnv1a(bytes, 8, hash);
}

uint64_t read_u64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

double read_double(const uint8_t* p) {
    const uint64_t bits = read_u64(p);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void write_u64(uint8_t* p, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void write_u32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void write_double(uint8_t* p, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    write_u64(p, bits);
}

bool positions_fit(int64_t first, uint64_t count) {
    // first + count <= 2^63, computed without overflow.
    if (first >= 0) {
        return count <= kPositionLimit - static_cast<uint64_t>(first);
    }
    const uint64_t below_zero = static_cast<uint64_t>(-(first + 1)) + 1;
    return below_zero == kPositionLimit || count <= kPositionLimit + below_zero;
}

// The record index of `frame`; false when the frame lies outside the table.
bool record_index(int64_t frame, int64_t first, uint64_t count, uint64_t& index) {
    if (frame < first) {
        return false;
    }
    index = static_cast<uint64_t>(frame) - static_cast<uint64_t>(first);
    return index < count;
}

bool valid_scale(double scale) { return std::isfinite(scale) && scale >= 1.0 && scale <= 8.0; }

bool valid_projective(const double* h, double scale) {
    return valid_scale(scale) && tavik::module::warp::valid_correction_matrix(h);
}

struct ProjectiveHeader {
    int64_t first = 0;
    uint64_t count = 0;
};

bool read_projective_header(const uint8_t* data, uint64_t size, ProjectiveHeader& header) {
    if (data == nullptr || size < kProjectiveHeader || std::memcmp(data, kProjectiveMagic, 8) != 0 ||
        read_u32(data + 8) != 1 || read_u32(data + 12) != kProjectiveHeader ||
        read_u64(data + 16) != kProjectiveRecord || read_u64(data + 40) != fnv1a(data + 8, 32)) {
        return false;
    }
    header.first = static_cast<int64_t>(read_u64(data + 24));
    header.count = read_u64(data + 32);
    return header.count >= 1 && header.count <= kMaxProjectiveCount &&
           size == kProjectiveHeader + kProjectiveRecord * header.count && positions_fit(header.first, header.count);
}

// 0 with the record copied, 1 for a bad checksum or an invalid correction
// (the copy is made once the checksum holds).
int read_projective_record(const uint8_t* data, uint64_t index, tavik_warp_projective_correction* out) {
    const uint8_t* record = data + kProjectiveHeader + kProjectiveRecord * index;
    if (read_u64(record + 80) != fnv1a_continue(fnv1a(record, 80), index)) {
        return 1;
    }
    tavik_warp_projective_correction correction{};
    for (int i = 0; i < 9; ++i) {
        correction.h[i] = read_double(record + 8 * i);
    }
    correction.scale = read_double(record + 72);
    if (out != nullptr) {
        *out = correction;
    }
    return valid_projective(correction.h, correction.scale) ? 0 : 1;
}

struct MeshHeader {
    int32_t cols = 0;
    int32_t rows = 0;
    uint64_t record_size = 0;
    int64_t first = 0;
    uint64_t count = 0;
};

bool grid_size_ok(int32_t cols, int32_t rows) { return cols >= 2 && cols <= 64 && rows >= 2 && rows <= 64; }

bool read_mesh_header(const uint8_t* data, uint64_t size, MeshHeader& header) {
    if (data == nullptr || size < kMeshHeader || std::memcmp(data, kMeshMagic, 8) != 0 || read_u32(data + 8) != 1 ||
        read_u32(data + 12) != kMeshHeader) {
        return false;
    }
    header.cols = static_cast<int32_t>(read_u32(data + 20));
    header.rows = static_cast<int32_t>(read_u32(data + 24));
    if (!grid_size_ok(header.cols, header.rows)) {
        return false;
    }
    const uint64_t nodes = static_cast<uint64_t>(header.cols) * static_cast<uint64_t>(header.rows);
    header.record_size = nodes * 16 + 16;
    if (read_u32(data + 16) != header.record_size || read_u32(data + 28) != 0 || read_u64(data + 48) != nodes ||
        read_u64(data + 56) != fnv1a(data + 8, 48)) {
        return false;
    }
    header.first = static_cast<int64_t>(read_u64(data + 32));
    header.count = read_u64(data + 40);
    return header.count >= 1 && header.count <= (UINT64_MAX - 64) / header.record_size &&
           size == kMeshHeader + header.count * header.record_size && positions_fit(header.first, header.count) &&
           nodes <= 0x7fffffffULL;
}

bool valid_display_grid(const double* grid, int32_t cols, int32_t rows) {
    if (!grid_size_ok(cols, rows)) {
        return false;
    }
    for (int32_t i = 0; i < cols * rows * 2; ++i) {
        if (!std::isfinite(grid[i]) || grid[i] < -16.0 || grid[i] > 17.0) {
            return false;
        }
    }
    for (int32_t c = 0; c < cols; ++c) {
        if (grid[c * 2 + 1] > 1e-7 || grid[((rows - 1) * cols + c) * 2 + 1] < 0.9999999) {
            return false;
        }
    }
    for (int32_t r = 0; r < rows; ++r) {
        if (grid[(r * cols) * 2] > 1e-7 || grid[(r * cols + cols - 1) * 2] < 0.9999999) {
            return false;
        }
    }
    return tavik::module::warp::mesh_cells_positive(grid, cols, rows);
}

// 0 with the grid and scale, 1 for a bad checksum or an invalid record.
int read_mesh_record(const uint8_t* data, const MeshHeader& header, uint64_t index, double* grid, double* scale) {
    const uint8_t* record = data + kMeshHeader + header.record_size * index;
    const uint64_t body = header.record_size - 8;
    if (read_u64(record + body) != fnv1a_continue(fnv1a(record, body), index)) {
        return 1;
    }
    const int32_t values = header.cols * header.rows * 2;
    for (int32_t i = 0; i < values; ++i) {
        grid[i] = read_double(record + 8 * i);
    }
    *scale = read_double(record + 8 * values);
    return valid_scale(*scale) && valid_display_grid(grid, header.cols, header.rows) ? 0 : 1;
}

int validate_mesh(const uint8_t* data, uint64_t size) {
    MeshHeader header;
    if (!read_mesh_header(data, size, header)) {
        return 1;
    }
    double grid[tavik::module::warp::kMaxGridPoints * 2];
    double first_scale = 0.0;
    for (uint64_t i = 0; i < header.count; ++i) {
        double scale = 0.0;
        if (read_mesh_record(data, header, i, grid, &scale) != 0) {
            return 1;
        }
        if (i == 0) {
            first_scale = scale;
        } else if (scale != first_scale) {
            return 1;
        }
    }
    return 0;
}

} // namespace

namespace tavik::module::warp {

bool valid_correction_matrix(const double* h) {
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(h[i])) {
            return false;
        }
    }
    const double det = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
                       h[2] * (h[3] * h[7] - h[4] * h[6]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12 || std::fabs(h[8]) < 1e-9) {
        return false;
    }
    constexpr double kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& corner : kCorners) {
        const double w = h[6] * corner[0] + h[7] * corner[1] + h[8];
        if (!std::isfinite(w) || !(h[8] * w > 0.0)) {
            return false;
        }
    }
    return true;
}

bool mesh_cells_positive(const double* grid, int32_t cols, int32_t rows) {
    for (int32_t r = 0; r + 1 < rows; ++r) {
        for (int32_t c = 0; c + 1 < cols; ++c) {
            const double* p00 = grid + (r * cols + c) * 2;
            const double* p01 = grid + (r * cols + c + 1) * 2;
            const double* p10 = grid + ((r + 1) * cols + c) * 2;
            const double* p11 = grid + ((r + 1) * cols + c + 1) * 2;
            const double ax = p01[0] - p00[0];
            const double ay = p01[1] - p00[1];
            const double bx = p11[0] - p00[0];
            const double by = p11[1] - p00[1];
            const double cx = p10[0] - p00[0];
            const double cy = p10[1] - p00[1];
            const double first = ax * by - ay * bx;
            const double second = bx * cy - by * cx;
            if (!std::isfinite(first) || !std::isfinite(second) || !(first > 1e-10) || !(second > 1e-10)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace tavik::module::warp

extern "C" {

int tavik_warp_table_size(uint64_t count, uint64_t* size_out) {
    if (size_out == nullptr || count == 0 || count > kMaxProjectiveCount) {
        return 1;
    }
    *size_out = kProjectiveHeader + kProjectiveRecord * count;
    return 0;
}

int tavik_warp_table_write(uint8_t* buffer, uint64_t size, int64_t first_frame,
                           const tavik_warp_projective_correction* corrections, uint64_t count) {
    uint64_t expected = 0;
    if (buffer == nullptr || corrections == nullptr || tavik_warp_table_size(count, &expected) != 0 ||
        !positions_fit(first_frame, count) || size != expected) {
        return 1;
    }
    std::memcpy(buffer, kProjectiveMagic, 8);
    write_u32(buffer + 8, 1);
    write_u32(buffer + 12, kProjectiveHeader);
    write_u64(buffer + 16, kProjectiveRecord);
    write_u64(buffer + 24, static_cast<uint64_t>(first_frame));
    write_u64(buffer + 32, count);
    write_u64(buffer + 40, fnv1a(buffer + 8, 32));
    for (uint64_t i = 0; i < count; ++i) {
        const tavik_warp_projective_correction& correction = corrections[i];
        if (!valid_projective(correction.h, correction.scale)) {
            return 1;
        }
        uint8_t* record = buffer + kProjectiveHeader + kProjectiveRecord * i;
        for (int k = 0; k < 9; ++k) {
            write_double(record + 8 * k, correction.h[k]);
        }
        write_double(record + 72, correction.scale);
        write_u64(record + 80, fnv1a_continue(fnv1a(record, 80), i));
    }
    return 0;
}

int tavik_warp_mesh_table_size(uint64_t count, int32_t cols, int32_t rows, uint64_t* size_out) {
    if (size_out == nullptr || count == 0 || !grid_size_ok(cols, rows)) {
        return 1;
    }
    const uint64_t record = static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows) * 16 + 16;
    if (count > (UINT64_MAX - kMeshHeader) / record) {
        return 1;
    }
    *size_out = kMeshHeader + count * record;
    return 0;
}

int tavik_warp_mesh_table_write(uint8_t* buffer, uint64_t size, int64_t first_frame, const double* positions,
                                const double* scales, uint64_t count, int32_t cols, int32_t rows) {
    uint64_t expected = 0;
    if (buffer == nullptr || positions == nullptr || scales == nullptr ||
        tavik_warp_mesh_table_size(count, cols, rows, &expected) != 0 || !positions_fit(first_frame, count) ||
        size != expected) {
        return 1;
    }
    const uint64_t values = static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows) * 2;
    for (uint64_t i = 0; i < count; ++i) {
        if (scales[i] != scales[0] || !valid_scale(scales[i]) ||
            !valid_display_grid(positions + values * i, cols, rows)) {
            return 1;
        }
    }
    const uint64_t record_size = values * 8 + 16;
    std::memcpy(buffer, kMeshMagic, 8);
    write_u32(buffer + 8, 1);
    write_u32(buffer + 12, kMeshHeader);
    write_u32(buffer + 16, static_cast<uint32_t>(record_size));
    write_u32(buffer + 20, static_cast<uint32_t>(cols));
    write_u32(buffer + 24, static_cast<uint32_t>(rows));
    write_u32(buffer + 28, 0);
    write_u64(buffer + 32, static_cast<uint64_t>(first_frame));
    write_u64(buffer + 40, count);
    write_u64(buffer + 48, values / 2);
    write_u64(buffer + 56, fnv1a(buffer + 8, 48));
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* record = buffer + kMeshHeader + record_size * i;
        for (uint64_t k = 0; k < values; ++k) {
            write_double(record + 8 * k, positions[values * i + k]);
        }
        write_double(record + 8 * values, scales[i]);
        write_u64(record + 8 * values + 8, fnv1a_continue(fnv1a(record, 8 * values + 8), i));
    }
    return 0;
}

int tavik_warp_table_get_kind(const uint8_t* data, uint64_t size) {
    ProjectiveHeader projective;
    if (read_projective_header(data, size, projective)) {
        return 1;
    }
    MeshHeader mesh;
    return read_mesh_header(data, size, mesh) ? 2 : 0;
}

int tavik_warp_table_validate(const uint8_t* data, uint64_t size) {
    ProjectiveHeader header;
    if (read_projective_header(data, size, header)) {
        for (uint64_t i = 0; i < header.count; ++i) {
            if (read_projective_record(data, i, nullptr) != 0) {
                return 1;
            }
        }
        return 0;
    }
    return validate_mesh(data, size);
}

int tavik_warp_table_lookup(const uint8_t* data, uint64_t size, int64_t frame,
                            tavik_warp_projective_correction* correction_out) {
    if (correction_out == nullptr) {
        return 1;
    }
    *correction_out = tavik_warp_projective_correction{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0};
    ProjectiveHeader header;
    if (!read_projective_header(data, size, header)) {
        return 1;
    }
    uint64_t index = 0;
    if (!record_index(frame, header.first, header.count, index)) {
        return 2;
    }
    return read_projective_record(data, index, correction_out);
}

int tavik_warp_mesh_table_lookup(const uint8_t* data, uint64_t size, int64_t frame, double* positions_out,
                                 int64_t capacity, int32_t* cols_out, int32_t* rows_out, double* scale_out) {
    if (positions_out == nullptr || cols_out == nullptr || rows_out == nullptr || scale_out == nullptr) {
        return 1;
    }
    *cols_out = 0;
    *rows_out = 0;
    *scale_out = 1.0;
    MeshHeader header;
    if (!read_mesh_header(data, size, header) || capacity < static_cast<int64_t>(header.cols) * header.rows) {
        return 1;
    }
    uint64_t index = 0;
    if (!record_index(frame, header.first, header.count, index)) {
        return 2;
    }
    double scale = 1.0;
    if (read_mesh_record(data, header, index, positions_out, &scale) != 0) {
        return 1;
    }
    *cols_out = header.cols;
    *rows_out = header.rows;
    *scale_out = scale;
    return 0;
}

int tavik_warp_mesh_pixels_validate(const double* grid, int32_t cols, int32_t rows) {
    return grid != nullptr && valid_display_grid(grid, cols, rows) ? 0 : 1;
}

} // extern "C"
