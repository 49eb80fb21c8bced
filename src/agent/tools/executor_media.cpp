#include "agent/tools/executor_media.hpp"

#include <nlohmann/json.hpp>

#include "media_embeddings/search.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::executor_media {

namespace {
struct QueryArg {
    std::string query;
};
}  // namespace

}  // namespace tavik::commands::agent_tools::executor_media

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::executor_media::QueryArg>
    : tavik::json::Record<tavik::commands::agent_tools::executor_media::QueryArg, "QueryArg"> {
    static constexpr auto fields = std::tuple{
        field<"query">(&tavik::commands::agent_tools::executor_media::QueryArg::query),
    };
};

namespace tavik::commands::agent_tools::executor_media {

runtime::Task<ToolResult> run_search_media(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           const nlohmann::json& args, ToolCtx tool) {
    auto read = json::from_value<QueryArg>(args);
    if (!read) co_return ToolResult{"invalid args for search_media: " + read.error().to_string(), true};
    auto answer = co_await tavik::media_embeddings::search::find(app, *state, std::move(read->query), std::move(tool));
    if (!answer) co_return ToolResult{answer.error().to_string(), true};
    co_return ToolResult{std::move(*answer), false};
}

}  // namespace tavik::commands::agent_tools::executor_media
