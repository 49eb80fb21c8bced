// What every filter service of the module does the same way: making the
// service with its initial properties, queuing its image stage, closing its
// private state, reading its properties at a frame, and moving its parameter
// block in and out of a plan operation. A filter file keeps only its own
// parameters and its pixel and plan calls.
#pragma once

#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "pixel_formats.hpp"

#include <framework/mlt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace tavik::module {

// One initial property value. The type is kept because MLT stores and
// serialises an int and a double differently.
struct PropertyDefault {
    const char* name;
    double value;
    bool integer;
};

constexpr PropertyDefault double_default(const char* name, double value) { return {name, value, false}; }
constexpr PropertyDefault int_default(const char* name, int value) {
    return {name, static_cast<double>(value), true};
}

// Sets the values in table order, which is the order MLT lists them in.
void set_defaults(mlt_filter filter, std::initializer_list<PropertyDefault> defaults);

using FilterProcess = mlt_frame (*)(mlt_filter, mlt_frame);

// Every video filter's process step: the filter goes on the frame's service
// stack for its image stage to pop.
template <mlt_get_image GetImage>
mlt_frame queue_get_image(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, GetImage);
    return frame;
}

// The same for audio filters and their audio stage.
template <mlt_get_audio GetAudio>
mlt_frame queue_get_audio(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_audio(frame, filter);
    mlt_frame_push_audio(frame, reinterpret_cast<void*>(GetAudio));
    return frame;
}

// A new filter with `process` and its initial properties; null when MLT
// cannot make one.
mlt_filter new_filter(FilterProcess process, std::initializer_list<PropertyDefault> defaults);

template <mlt_get_image GetImage>
mlt_filter new_video_filter(std::initializer_list<PropertyDefault> defaults = {}) {
    return new_filter(queue_get_image<GetImage>, defaults);
}

template <mlt_get_audio GetAudio>
mlt_filter new_audio_filter(std::initializer_list<PropertyDefault> defaults = {}) {
    return new_filter(queue_get_audio<GetAudio>, defaults);
}

// The close step of a filter keeping private state in its child pointer.
template <void (*FreeState)(void*)>
void close_freeing(mlt_filter filter) {
    close_filter_with_state(filter, FreeState);
}

// Hands `state` to `filter` as its child, freed when the filter closes. A
// filter without its state is no service: with either missing, the other
// is released and the result is null.
mlt_filter give_state(mlt_filter filter, void* state, void (*close)(mlt_filter), void (*free_state)(void*));

template <void (*FreeState)(void*)>
mlt_filter with_state(mlt_filter filter, void* state) {
    return give_state(filter, state, close_freeing<FreeState>, FreeState);
}

// A filter's properties as they stand at one frame, animated ones at the
// frame's position within the filter.
struct FrameProperties {
    FrameProperties(mlt_filter filter, mlt_frame frame);

    double animated(const char* name) const {
        return mlt_properties_anim_get_double(properties, name, position, length);
    }
    int animated_int(const char* name) const { return mlt_properties_anim_get_int(properties, name, position, length); }
    double number(const char* name) const { return mlt_properties_get_double(properties, name); }
    int integer(const char* name) const { return mlt_properties_get_int(properties, name); }

    mlt_properties properties;
    int position;
    int length;
};

// Reads the integer properties `names` into `fields` as bytes; false at the
// first value outside 0..255, which is refused rather than wrapped into
// another colour.
bool read_byte_properties(mlt_properties properties, std::initializer_list<const char*> names,
                          std::initializer_list<uint8_t*> fields);

// The parameter block an operation carries at `offset` of its area.
template <typename Block>
Block block_at(const tavik_gpu_op* op, std::size_t offset = 0) {
    static_assert(sizeof(Block) <= sizeof op->parameters);
    Block block;
    std::memcpy(&block, op->parameters + offset, sizeof block);
    return block;
}

template <typename Block>
void store_block(tavik_gpu_op* op, const Block& block, std::size_t offset = 0) {
    static_assert(sizeof(Block) <= sizeof op->parameters);
    std::memcpy(op->parameters + offset, &block, sizeof block);
}

// The CPU stand-in for a plan operation whose kernel takes the picture and
// one parameter block. A width past the 16-bit limit is refused before its
// stride could overflow.
template <typename Block, int (*Kernel)(uint16_t*, int, int, int, const Block*)>
int apply_block_rgba64(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const Block block = block_at<Block>(op);
    if (width > kMaxWidthRgba64) {
        return 1;
    }
    return Kernel(pixels, width, height, width * 8, &block);
}

// The same for kernels that also take the pixel aspect, which travels just
// after the block.
template <typename Block, int (*Kernel)(uint16_t*, int, int, int, const Block*, double)>
int apply_block_with_aspect_rgba64(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const Block block = block_at<Block>(op);
    const double aspect = block_at<double>(op, sizeof block);
    if (width > kMaxWidthRgba64) {
        return 1;
    }
    return Kernel(pixels, width, height, width * 8, &block, aspect);
}

// The same for kernels that read a shared table the operation points at.
template <typename Table, int (*Kernel)(uint16_t*, int, int, int, const Table*)>
int apply_shared_rgba64(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const Table* table = block_at<const Table*>(op);
    if (width > kMaxWidthRgba64) {
        return 1;
    }
    return Kernel(pixels, width, height, width * 8, table);
}

// Puts a retained shared table into the operation. The frame takes over the
// reference under "<prefix>.<filter>", so the table lives as long as the
// frame's plan; 1 when the frame refuses it (the reference is then
// released).
int store_shared_table(mlt_filter filter, mlt_frame frame, const char* prefix, tavik_gpu_op* op, void* table,
                       void (*release)(void*), int* active);

// The output mark of plan operations whose CPU stage marks its frame full
// range.
void mark_full_range_output(mlt_frame frame, const tavik_gpu_op* op, int width, int height);

} // namespace tavik::module
