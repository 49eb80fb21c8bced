#include "html_composition/engine.hpp"

namespace tavik::html_composition {

std::atomic<bool> ENGINE_RUNNING{false};

bool html_engine_available() { return ENGINE_RUNNING.load(std::memory_order_acquire); }

}  // namespace tavik::html_composition
