// The warp stabiliser's C interface: motion estimation between analysis
// frames, path smoothing, the correction table handed to the filter, and the
// mesh warp the filter renders with.
#pragma once

#include "corner_pin_pixels.hpp"

#include <cstddef>
#include <cstdint>

extern "C" {

struct tavik_warp_params {
    int32_t patch_radius;
    int32_t search_radius;
    int32_t grid_step;
    double min_texture;
};

struct tavik_warp_field {
    int32_t x;
    int32_t y;
    int32_t dx;
    int32_t dy;
    double confidence;
};

struct tavik_warp_translation {
    double dx;
    double dy;
    double inlier_ratio;
    int32_t candidates;
    int32_t inliers;
};

struct tavik_warp_similarity {
    double tx;
    double ty;
    double angle;
    double scale;
    double inlier_ratio;
    int32_t candidates;
    int32_t inliers;
};

struct tavik_warp_homography {
    double h[9];
    double inlier_ratio;
    int32_t candidates;
    int32_t inliers;
};

struct tavik_warp_mesh {
    tavik_warp_homography homography;
    int32_t width;
    int32_t height;
    int32_t cols;
    int32_t rows;
    double confidence;
};

struct tavik_warp_mesh_node {
    double dx;
    double dy;
    double weight;
};

tavik_warp_params tavik_warp_translation_defaults(void);
int64_t tavik_warp_field_capacity(int32_t width, int32_t height, const tavik_warp_params* params);
int tavik_warp_track_fields(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                            int32_t width, int32_t height, const tavik_warp_params* params, tavik_warp_field* fields,
                            int64_t capacity, int64_t* count_out);
int tavik_warp_estimate_translation(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                                    int32_t width, int32_t height, const tavik_warp_params* params,
                                    tavik_warp_translation* result);
int tavik_warp_estimate_similarity(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                                   int32_t width, int32_t height, const tavik_warp_params* params,
                                   tavik_warp_similarity* result);
int tavik_warp_estimate_homography(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                                   int32_t width, int32_t height, const tavik_warp_params* params,
                                   tavik_warp_homography* result);
int tavik_warp_fit_homography(const tavik_warp_field* fields, int64_t count, int32_t width, int32_t height,
                              tavik_warp_homography* result);
int tavik_warp_estimate_mesh(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                             int32_t width, int32_t height, const tavik_warp_params* params, int32_t cols,
                             int32_t rows, tavik_warp_mesh* result, tavik_warp_mesh_node* nodes,
                             int64_t node_capacity);
int tavik_warp_homography_from_points(const double* points, double* h_out);
int tavik_warp_map_homography(const double* h, double* x_out, double* y_out, double u, double v);
int tavik_warp_map_mesh(const tavik_warp_mesh* mesh, const tavik_warp_mesh_node* nodes, double* x_out,
                        double* y_out, double u, double v);

struct tavik_warp_translation_correction {
    double dx;
    double dy;
    double scale;
};

struct tavik_warp_projective_correction {
    double h[9];
    double scale;
};

int tavik_warp_smooth_translation_path(const tavik_warp_translation* motions, int64_t count, int32_t width,
                                       int32_t height, tavik_warp_translation_correction* corrections,
                                       double frame_rate, double smoothness);
int tavik_warp_smooth_projective_path(const tavik_warp_homography* motions, int64_t count,
                                      tavik_warp_projective_correction* corrections, double frame_rate,
                                      double smoothness);
int tavik_warp_smooth_mesh_path(const tavik_warp_mesh* meshes, const tavik_warp_mesh_node* nodes, int64_t count,
                                int32_t cols, int32_t rows, double* source_positions, double* display_positions,
                                int64_t capacity, double frame_rate, double smoothness, double* scale_out);

int tavik_warp_table_size(uint64_t count, uint64_t* size_out);
int tavik_warp_table_write(uint8_t* buffer, uint64_t size, int64_t first_frame,
                           const tavik_warp_projective_correction* corrections, uint64_t count);
int tavik_warp_mesh_table_size(uint64_t count, int32_t cols, int32_t rows, uint64_t* size_out);
int tavik_warp_mesh_table_write(uint8_t* buffer, uint64_t size, int64_t first_frame, const double* positions,
                                const double* scales, uint64_t count, int32_t cols, int32_t rows);
int tavik_warp_table_get_kind(const uint8_t* data, uint64_t size);
int tavik_warp_table_validate(const uint8_t* data, uint64_t size);
int tavik_warp_table_lookup(const uint8_t* data, uint64_t size, int64_t frame,
                            tavik_warp_projective_correction* correction_out);
int tavik_warp_mesh_table_lookup(const uint8_t* data, uint64_t size, int64_t frame, double* positions_out,
                                 int64_t capacity, int32_t* cols_out, int32_t* rows_out, double* scale_out);

struct tavik_warp_mesh_pixel_context;

// The stabiliser's plan operation parameters: a projective correction warps
// through the corner pin, a mesh through the mesh warp (the grid belongs to
// the frame the operation was made for).
struct tavik_warp_stabilizer_op {
    int32_t mode; // 0 projective, 1 mesh
    tavik_corner_pin_parameters block;
    const double* grid;
    int32_t cols;
    int32_t rows;
};

int tavik_warp_mesh_pixels_validate(const double* grid, int32_t cols, int32_t rows);
// The mesh warp's triangles for a width x height picture, cell by cell
// (p00, p01, p11) then (p00, p11, p10): each one's pixel box, barycentric
// coefficients (b0 = c0 x + c2 y + c4, b1 = c1 x + c3 y + c5) and source
// coordinates. 0 with 2 (cols - 1) (rows - 1) records written, 1 for an
// invalid grid, too small a capacity or a folded triangle.
struct tavik_warp_mesh_triangle {
    int32_t x0;
    int32_t x1;
    int32_t y0;
    int32_t y1;
    double c[6];
    double u[3];
    double v[3];
};
int tavik_warp_mesh_triangles(const double* grid, int32_t cols, int32_t rows, int width, int height,
                              tavik_warp_mesh_triangle* triangles, size_t capacity);
int tavik_warp_mesh_pixels_is_identity(const double* grid, int32_t cols, int32_t rows);
tavik_warp_mesh_pixel_context* tavik_warp_mesh_pixel_context_new(const void* image, int width, int height,
                                                                 int stride, int is_16bit, const double* grid,
                                                                 int32_t cols, int32_t rows);
void tavik_warp_mesh_pixel_context_free(tavik_warp_mesh_pixel_context* context);
uint64_t tavik_warp_mesh_pixel_context_retained_bytes(const tavik_warp_mesh_pixel_context* context);
int tavik_warp_mesh_pixels_process_rows(const tavik_warp_mesh_pixel_context* context, void* image, int stride,
                                        int first_row, int rows);
int tavik_warp_mesh_pixels_rgba(uint8_t* image, int width, int height, int stride, const double* grid, int32_t cols,
                                int32_t rows);
int tavik_warp_mesh_pixels_rgba64(uint16_t* image, int width, int height, int stride, const double* grid,
                                  int32_t cols, int32_t rows);

} // extern "C"

namespace tavik::module::warp {

// A display grid holds up to 64 x 64 points.
inline constexpr int kMaxGridPoints = 4096;

// The checks shared by the table, the smoother and the renderer.
bool valid_correction_matrix(const double* h);
bool mesh_cells_positive(const double* grid, int32_t cols, int32_t rows);

} // namespace tavik::module::warp
