#include "persistence/ai_studio/ai_studio_refs.hpp"

#include <fstream>
#include <system_error>

#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

fs::path graph_path_for_root(const fs::path& root) { return root / ".tavik" / "ai-studio" / "space-graph.json"; }

runtime::Task<Result<GraphRepairReport>> repair_graph_refs_on_open(
    fs::path root, types::ProjectState& /*document*/, std::optional<state::app::ProjectStorageMode> /*storage_mode*/) {
    const fs::path graph = graph_path_for_root(root);
    auto work = [&graph]() -> Result<GraphRepairReport> {
        std::error_code ec;
        const bool present = fs::exists(graph, ec);
        if (ec) return std::unexpected(TavikError::io(ec.message()));
        if (!present) return GraphRepairReport{};
        std::ifstream in(graph, std::ios::binary);
        if (!in) {
            return std::unexpected(TavikError::io("cannot read " + utils::lossy_utf8(graph.native())));
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::unexpected(TavikError::io("cannot read " + utils::lossy_utf8(graph.native())));
        if (utils::lossy_utf8(text) != text) {
            return std::unexpected(TavikError::io("stream did not contain valid UTF-8"));
        }
        if (auto parsed = json::parse_value(text); !parsed) {
            return std::unexpected(TavikError::serialization(parsed.error().to_string()));
        }
        // Nothing is reconciled yet, so there is nothing to write.
        return GraphRepairReport{};
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::commands::project
