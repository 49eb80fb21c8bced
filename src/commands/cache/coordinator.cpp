#include "commands/cache/coordinator.hpp"

namespace tavik::commands::cache {

// No warming runs in this form, so there is nothing to stop.
void cancel_program_cache_warming() {}

}  // namespace tavik::commands::cache
