#include "types/settings.hpp"
#include "utils/json/value.hpp"

#include <ostream>

namespace tavik::types {

std::ostream& operator<<(std::ostream& os, const ProjectSettings& s) {
    os << "ProjectSettings { default_sequence_width: " << s.default_sequence_width
       << ", default_sequence_height: " << s.default_sequence_height
       << ", default_fps: " << s.default_fps << ", scratch_disk_path: ";
    if (s.scratch_disk_path) {
        os << "Some(\"" << *s.scratch_disk_path << "\")";
    } else {
        os << "None";
    }
    os << ", proxy_profile: " << static_cast<int>(s.proxy_profile) << ", vfx_previews: [";
    for (std::size_t i = 0; i < s.vfx_previews.size(); ++i) {
        os << (i == 0 ? "" : ", ") << s.vfx_previews[i];
    }
    return os << "], color: " << s.color << " }";
}

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::ProjectSettings);
