#include "dreamina_mcp/dreamina_state.hpp"

#include "dreamina_mcp/dreamina_reply.hpp"

namespace tavik::dreamina {

namespace catalog {

const char* kind_name(GenerationKind kind) { return kind == GenerationKind::image ? "image" : "video"; }
const char* base_mode(GenerationKind kind) { return kind == GenerationKind::image ? "t2i" : "t2v"; }

}  // namespace catalog

LockedRuntime runtime() {
    static std::mutex mutex;
    static RuntimeState state;
    return LockedRuntime(std::unique_lock(mutex), &state);
}

void forget_account(RuntimeState& state) {
    state.pending_device_code.reset();
    state.canvas_id.reset();
    state.draft_nodes.clear();
    state.approvals.clear();
    state.upload_cache.clear();
}

std::expected<std::string, std::string> split_model(catalog::GenerationKind kind, const nlohmann::json& params) {
    auto model = required_param(params, "model");
    if (!model) return std::unexpected(model.error());
    const std::string prefix = std::string(catalog::base_mode(kind)) + "/";
    if (model->starts_with(prefix) && model->size() > prefix.size()) return model->substr(prefix.size());
    return std::unexpected(*model + " is not a Dreamina " + catalog::kind_name(kind) + " model");
}

}  // namespace tavik::dreamina
