// 16-bit kernels on 8-bit pictures: MLT 7.12 carries no rgba64, so filters
// whose arithmetic is 16-bit only widen the rgba image into a module-owned
// buffer, work there and narrow the result back.
#pragma once

#include <cstdint>

namespace tavik::module {

// Runs kernel(cookie, wide) on a packed 16-bit copy of the packed rgba
// `pixels`; narrows the copy back only when the kernel returned 0. Returns
// the kernel's result, or 1 when the copy cannot be made.
int run_on_widened_copy(uint8_t* pixels, int width, int height, int (*kernel)(void* cookie, uint16_t* wide),
                        void* cookie);

template <typename Kernel>
int run_on_widened_copy(uint8_t* pixels, int width, int height, Kernel& kernel) {
    return run_on_widened_copy(
        pixels, width, height, [](void* cookie, uint16_t* wide) { return (*static_cast<Kernel*>(cookie))(wide); },
        &kernel);
}

} // namespace tavik::module
