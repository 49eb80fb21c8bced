// Runs MLT's own start-up with the leak checker not counting what it
// allocates, thread by thread: the repository and the modules it loads are
// kept for the life of the process, and MLT's loader gives each producer it
// builds normalising filters it never closes. None of it is ours to free.
// Everything allocated outside, each frame's work included, is still
// checked, so that a leak of ours is not hidden among MLT's.
#pragma once

#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tavik::module::test {

template <class Start>
auto allocations_not_counted(Start&& start) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler not_counted;
#endif
    return std::forward<Start>(start)();
}

} // namespace tavik::module::test
