// Per-pixel colour and coverage rules of the compositor: the 23 blend
// modes and the signed-distance masks with feather, expansion, inversion,
// opacity and combination.
#pragma once

#include <framework/mlt.h>

#include <cstdint>

extern "C" {

struct tavik_mask {
    int32_t shape;    // 0 ellipse, 1 rectangle, 2 polygon
    int32_t inverted; // 1 inverts the coverage
    int32_t blend;    // 0 add, 1 subtract, 2 intersect
    double opacity;
    double feather;
    double expansion;
    double a, b, c, d;
    int32_t point_count;
    const double* points; // x, y pairs in layer fractions
};

struct tavik_mask_parsed {
    tavik_mask* masks;
    double* points;
    int32_t count;
};

struct tavik_mask_plane {
    int32_t width;
    int32_t height;
    double reference_width;
    double reference_height;
    char* key;
    float* coverage;
};

struct tavik_blend_call {
    int32_t mode;
    const double* backdrop;
    const double* source;
    double* result;
};

const char* tavik_mask_frame_for_position(mlt_transition transition, int position);
int tavik_mask_parse_frame(const char* text, tavik_mask_parsed* parsed);
void tavik_mask_parsed_close(tavik_mask_parsed* parsed);
int tavik_mask_validate(const tavik_mask* masks, int count);
double tavik_mask_polygon_sdf(const tavik_mask* mask, double u, double v, double width, double height);
double tavik_mask_smoothstep(double x);
double tavik_mask_coverage(const tavik_mask* mask, double u, double v, double width, double height);
double tavik_mask_apply(const tavik_mask* masks, int count, double alpha, double u, double v, double width,
                        double height);
tavik_mask_plane* tavik_mask_plane_new(int width, int height, const char* key, const tavik_mask* masks, int count,
                                       double reference_width, double reference_height);
int tavik_mask_plane_matches(const tavik_mask_plane* plane, int width, int height, const char* key,
                             double reference_width, double reference_height);
void tavik_mask_plane_free(tavik_mask_plane* plane);

void tavik_blend_rgb(const tavik_blend_call* call);

} // extern "C"
