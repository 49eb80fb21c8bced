#pragma once
// The start-up hook's view of the media audit log.

#include "persistence/media/media_audit.hpp"

namespace tavik::media_audit {

using commands::project::media_audit::set_audit_dir;

}  // namespace tavik::media_audit
