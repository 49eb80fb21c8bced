#pragma once
// A project's defaults for new sequences and its project-wide choices: scratch
// disk, proxy profile, staged visual-effect previews and colour defaults.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/color_pipeline.hpp"
#include "types/path_json.hpp"
#include "types/proxy_profile.hpp"
#include "types/vfx.hpp"
#include "utils/json/json.hpp"

namespace tavik::types {

struct ProjectSettings {
    std::uint32_t default_sequence_width = 1920;
    std::uint32_t default_sequence_height = 1080;
    // The double nearest 29.97, not 30000/1001: the stored bytes say 29.97.
    double default_fps = 29.97;
    std::optional<std::string> scratch_disk_path;  // stays local through sync
    ProxyProfile proxy_profile = ProxyProfile::Performance;
    std::vector<VfxPreview> vfx_previews;
    ProjectColorSettings color;

    friend bool operator==(const ProjectSettings&, const ProjectSettings&) = default;
};

std::ostream& operator<<(std::ostream& os, const ProjectSettings& s);

}  // namespace tavik::types

namespace tavik::json {

// Array form: four values required (`scratch_disk_path` may be null), the
// last three may be left off.
template <>
struct Codec<types::ProjectSettings> : Record<types::ProjectSettings, "ProjectSettings"> {
    using S = types::ProjectSettings;
    static bool no_previews(const std::vector<types::VfxPreview>& v) { return v.empty(); }
    static constexpr auto fields = std::tuple{
        field<"default_sequence_width">(&S::default_sequence_width),
        field<"default_sequence_height">(&S::default_sequence_height),
        field<"default_fps">(&S::default_fps),
        field<"scratch_disk_path">(&S::scratch_disk_path),
        field<"proxy_profile">(&S::proxy_profile).with_default(),
        field<"vfx_previews">(&S::vfx_previews).with_default().skip_if(&no_previews),
        field<"color">(&S::color).with_default(),
    };

    template <class W>
    static bool write(W& w, const types::ProjectSettings& s) {
        if (auto e = types::non_utf8_path_error_if_set("project settings", "scratch_disk_path",
                                                s.scratch_disk_path)) {
            return w.fail(std::move(*e));
        }
        return Record::write(w, s);
    }
};

}  // namespace tavik::json

// Compiled once, in settings.cpp.
TAVIK_JSON_EXTERN(tavik::types::ProjectSettings);
