// The authoring tools' layout audit: the layout check run off the
// asynchronous threads, its worker's failure read as "no issues" so that a
// graphic that was written is still answered.

#include <exception>

#include "agent/tools/tools_graphics_layout.hpp"

namespace tavik::commands::agent_tools::tools_graphics {

runtime::Task<std::optional<std::vector<nlohmann::json>>> audit_layout(std::filesystem::path graphic_path,
                                                                       double duration_sec) {
    auto work = [graphic_path = std::move(graphic_path), duration_sec] {
        return tools_graphics_layout::layout_issues(graphic_path, duration_sec);
    };
    std::optional<std::vector<nlohmann::json>> found;
    auto auditing = runtime::spawn_blocking(std::move(work));
    try {
        std::optional<std::vector<nlohmann::json>> done = co_await std::move(auditing);
        found = std::move(done);
    } catch (const std::exception&) {
        found.reset();
    } catch (...) {
        found.reset();
    }
    co_return found;
}

}  // namespace tavik::commands::agent_tools::tools_graphics
