// When the compositor's layer is the whole picture: an opaque media frame at
// the output's own size, placed untouched, on top of everything below it.
// Then the frame is handed on as the decoder delivers it in the format the
// consumer asks for, instead of widening it to rgba, painting it over a
// background nobody sees and narrowing it again: that round trip costs two
// full-frame colour conversions per frame and clips the picture's
// out-of-range levels, and is what an export of a plain cut spends most of
// its time on.
#pragma once

#include <framework/mlt.h>

#include "transform_pixels.hpp"

// The layer's source size: the compositor's own, or, with fit_source, the
// media's size fitted into it (its pixel aspect applied).
void tavik_layer_source_size(mlt_properties transition, mlt_properties b_frame, int* width, int* height);

// The layer's placement at a position of the compositor: everything of
// `params` but its source size and masks.
void tavik_layer_placement(mlt_properties transition, int position, int length, tavik_transform_params* params);

// Whether a request in `format` may be drawn from the layer alone: the YUV
// formats, which only a consumer at the end of the graph asks for.
bool tavik_composite_may_pass_through(mlt_image_format format);

// Draws the frame from the layer alone when it may: 1 when it did (*image,
// *format, *width and *height are the layer's), 0 when it may not (nothing
// touched, the compositor composites), -1 when the layer's image failed.
// Only for YUV requests, which only a consumer at the end of the graph
// makes; previews and compositors above ask for rgba.
int tavik_composite_pass_through(mlt_frame a_frame, mlt_frame b_frame, mlt_transition transition, uint8_t** image,
                                 mlt_image_format* format, int* width, int* height);
