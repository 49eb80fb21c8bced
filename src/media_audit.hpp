#pragma once
// Where the media audit keeps its reports. The audit is not part of this
// build yet: setting its folder does nothing.

namespace tavik::platform {
class AppHandle;
}

namespace tavik::media_audit {

inline void set_audit_dir(platform::AppHandle&) {}

}  // namespace tavik::media_audit
