#include "filter_skeleton.hpp"

#include "linear_working.hpp"

namespace tavik::module {

void set_defaults(mlt_filter filter, std::initializer_list<PropertyDefault> defaults) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    for (const PropertyDefault& entry : defaults) {
        if (entry.integer) {
            mlt_properties_set_int(properties, entry.name, static_cast<int>(entry.value));
        } else {
            mlt_properties_set_double(properties, entry.name, entry.value);
        }
    }
}

mlt_filter new_filter(FilterProcess process, std::initializer_list<PropertyDefault> defaults) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = process;
    set_defaults(filter, defaults);
    return filter;
}

mlt_filter give_state(mlt_filter filter, void* state, void (*close)(mlt_filter), void (*free_state)(void*)) {
    if (filter == nullptr) {
        if (state != nullptr) {
            free_state(state);
        }
        return nullptr;
    }
    if (state == nullptr) {
        mlt_filter_close(filter);
        return nullptr;
    }
    filter->child = state;
    filter->close = close;
    return filter;
}

FrameProperties::FrameProperties(mlt_filter filter, mlt_frame frame)
    : properties(MLT_FILTER_PROPERTIES(filter)), position(mlt_filter_get_position(filter, frame)),
      length(mlt_filter_get_length2(filter, frame)) {}

bool read_byte_properties(mlt_properties properties, std::initializer_list<const char*> names,
                          std::initializer_list<uint8_t*> fields) {
    const char* const* name = names.begin();
    for (uint8_t* field : fields) {
        const int value = mlt_properties_get_int(properties, *name++);
        if (value < 0 || value > 255) {
            return false;
        }
        *field = static_cast<uint8_t>(value);
    }
    return true;
}

int store_shared_table(mlt_filter filter, mlt_frame frame, const char* prefix, tavik_gpu_op* op, void* table,
                       void (*release)(void*), int* active) {
    if (!attach_to_frame(frame, prefix, filter, table, release)) {
        return 1;
    }
    store_block(op, table);
    *active = 1;
    return 0;
}

void mark_full_range_output(mlt_frame frame, const tavik_gpu_op*, int, int) { mark_full_range(frame); }

} // namespace tavik::module
