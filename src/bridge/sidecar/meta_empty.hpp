#pragma once
// Whether a freshly extracted sidecar carries anything worth a file: the
// single-file save and the auto-save write none (and remove an earlier one)
// when it does not.

#include "bridge/sidecar/app_meta.hpp"

namespace tavik::bridge::sidecar::meta_empty {

// `version`, `project_id` and `sequence_names` do not count; an empty
// `name` counts as absent, an empty `scratch_disk_path` as present.
bool is_meta_empty(const AppMeta& meta);

}  // namespace tavik::bridge::sidecar::meta_empty

namespace tavik::bridge::sidecar {
using meta_empty::is_meta_empty;
}
