#include "state/app/render_domain.hpp"

#include "types/export/export_types.hpp"

namespace tavik::state::app {

RenderDomain::RenderDomain()
    : render_queue(std::make_shared<runtime::MutexLocked<commands::export_types::RenderQueueState>>()) {}

RenderDomain::~RenderDomain() = default;

}  // namespace tavik::state::app
