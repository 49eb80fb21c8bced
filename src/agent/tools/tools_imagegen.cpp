#include "agent/tools/tools_imagegen.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_args.hpp"
#include "agent/tools/tool_result.hpp"
#include "base/error.hpp"
#include "agent/tools/workspace_path.hpp"
#include "local_agent/local_provider.hpp"
#include "local_agent/runtime_state.hpp"
#include "state/app/app_state.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::tools_imagegen {

std::string proposal_json(std::string_view prompt, const std::optional<std::string>& size,
                          const std::optional<local_agent::LocalProvider>& current) {
    nlohmann::json card = nlohmann::json::object();
    if (current == local_agent::LocalProvider::Claude) {
        card["acknowledged"] = false;
        card["error"] = TavikError{error_kind::AgentToolRejected{std::string(kClaudeRendersNoStills)}}.to_string();
        return card.dump();
    }
    if (current == local_agent::LocalProvider::Gemini) {
        card["acknowledged"] = false;
        card["error"] = std::string(kGeminiRefusal);
        return card.dump();
    }
    nlohmann::json sizes = nlohmann::json::array();
    std::string chosen = "auto";
    for (std::string_view offered : executor::kImageSizes) {
        sizes.push_back(std::string(offered));
        if (size && *size == offered) chosen = std::string(offered);
    }
    card["acknowledged"] = true;
    card["awaiting"] = "user_accept";
    card["message"] = std::string(kCardMessage);
    card["model"] = std::string(kStillRowId);
    card["prompt"] = std::string(prompt);
    card["size"] = std::move(chosen);
    card["sizes"] = std::move(sizes);
    return card.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<ToolOutcome> run_generate_image(ToolCall call) {
    auto args = executor::read_tool_args<executor::GenerateImageArgs>("generate_image", call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json(args.error()), true};
    if (auto refusal = executor::generate_image_refusal(*args)) {
        co_return ToolOutcome{tool_result::error_json(*refusal), true};
    }
    co_return ToolOutcome{proposal_json(args->prompt, args->size, call.ctx.provider), false};
}

namespace {

TavikError still_refusal(std::string inner) {
    return TavikError{error_kind::AgentToolRejected{"generate_image: " + std::move(inner)}};
}

std::mutex& renderer_lock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

std::optional<StillRenderer>& test_renderer() {
    static std::optional<StillRenderer>* const renderer = new std::optional<StillRenderer>();
    return *renderer;
}

std::uint32_t big_endian_at(const std::vector<unsigned char>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

}  // namespace

std::expected<local_agent::LocalProvider, std::string> still_provider(
    const std::optional<std::string>& model, const std::optional<local_agent::LocalProvider>& current) {
    using local_agent::LocalProvider;
    std::optional<LocalProvider> chosen = current;
    if (model && model->size() >= 6 && model->starts_with("local:")) {
        const auto parsed = local_agent::parse_model_id(*model);
        if (!parsed) return std::unexpected(*model + " names no subscription that renders stills");
        chosen = parsed->provider;
    } else if (!current) {
        return LocalProvider::Codex;
    }
    if (*chosen == LocalProvider::Claude) return std::unexpected(std::string(kClaudeRendersNoStills));
    return *chosen;
}

StillRenderer chatgpt_renderer() {
    return [](std::string prompt, std::string size, std::vector<std::string> references) {
        return local_agent::image_route::generate(std::move(prompt), std::move(size), std::move(references), false);
    };
}

void set_still_renderer_for_tests(std::optional<StillRenderer> renderer) {
    std::lock_guard guard(renderer_lock());
    test_renderer() = std::move(renderer);
}

StillRenderer current_still_renderer() {
    std::lock_guard guard(renderer_lock());
    return test_renderer().value_or(chatgpt_renderer());
}

runtime::Task<Result<std::string>> store_in_chat_media(std::shared_ptr<state::app::AppState> state,
                                                       std::vector<unsigned char> bytes, std::string extension) {
    if (!state) co_return std::unexpected(TavikError{error_kind::AgentToolRejected{"no project open"}});
    // Held to the end, so a save, restore or edit of the project never sees
    // the folder half made.
    auto locking = state->project.lifecycle->lock();
    auto held = co_await std::move(locking);
    auto finding = workspace_path::workspace_root(*state);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(std::move(root.error()));
    const std::filesystem::path folder = *root / ".tavik" / "agent" / "chat-media";
    auto write = [folder, bytes = std::move(bytes), extension = std::move(extension)]() -> Result<std::string> {
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        if (made) {
            return std::unexpected(
                still_refusal(fmt::format("cannot create {}: {}", folder.string(), made.message())));
        }
        const std::time_t seconds = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
        const std::filesystem::path path =
            folder / fmt::format("image-{}-{}.{}", stamp, utils::Uuid::v4().to_simple_string().substr(0, 8), extension);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            return std::unexpected(still_refusal(fmt::format("cannot write {}: {}", path.string(),
                                                             std::strerror(errno))));
        }
        return path.string();
    };
    auto writing = runtime::spawn_blocking(std::move(write));
    Result<std::string> written = co_await std::move(writing);
    co_return written;
}

runtime::Task<Result<std::string>> generate_image(std::shared_ptr<state::app::AppState> state, std::string prompt,
                                                  std::optional<std::string> size, std::optional<std::string> model,
                                                  std::optional<std::vector<std::string>> references,
                                                  std::optional<local_agent::LocalProvider> current,
                                                  StillRenderer render) {
    auto provider = still_provider(model, current);
    if (!provider) co_return std::unexpected(still_refusal(std::move(provider.error())));
    if (*provider == local_agent::LocalProvider::Gemini) {
        co_return std::unexpected(still_refusal(std::string(kGeminiRefusal)));
    }
    std::vector<std::string> refs = references.value_or(std::vector<std::string>{});
    if (refs.size() > kMaxStillReferences) {
        co_return std::unexpected(
            still_refusal(fmt::format("this plan takes at most {} reference images", kMaxStillReferences)));
    }
    const std::string chosen = size.value_or("auto");
    if (auto valid = local_agent::image_route::validate_size(chosen); !valid) {
        co_return std::unexpected(still_refusal(std::move(valid.error())));
    }
    if (prompt.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
        co_return std::unexpected(still_refusal("prompt is empty"));
    }
    if (!state) co_return std::unexpected(TavikError{error_kind::AgentToolRejected{"no project open"}});
    auto finding = workspace_path::workspace_root(*state);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto rendering = render(std::move(prompt), chosen, std::move(refs));
    auto rendered = co_await std::move(rendering);
    if (!rendered) co_return std::unexpected(still_refusal(std::move(rendered.error())));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (rendered->bytes.size() >= 24) {
        width = big_endian_at(rendered->bytes, 16);
        height = big_endian_at(rendered->bytes, 20);
    }
    std::optional<std::string> revised = std::move(rendered->revised_prompt);
    auto storing = store_in_chat_media(state, std::move(rendered->bytes), "png");
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    nlohmann::json result = nlohmann::json::object();
    result["height"] = height;
    result["model"] = std::string(kStillModelName);
    result["path"] = *stored;
    result["revised_prompt"] = revised ? nlohmann::json(*revised) : nlohmann::json(nullptr);
    result["shown_to_user"] = std::string(kStillShownToUser);
    result["width"] = width;
    co_return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<Result<std::string>> generate_image_for_page(std::shared_ptr<state::app::AppState> state,
                                                           std::string prompt, std::optional<std::string> size,
                                                           std::optional<std::string> model,
                                                           std::optional<std::vector<std::string>> references) {
    auto generating = generate_image(std::move(state), std::move(prompt), std::move(size), std::move(model),
                                     std::move(references), local_agent::active_tool_provider(),
                                     current_still_renderer());
    Result<std::string> made = co_await std::move(generating);
    co_return made;
}

}  // namespace tavik::commands::agent_tools::tools_imagegen
