#include "server/prompt_enhance.hpp"
#include "utils/json/value.hpp"

#include "server/client.hpp"
#include "server/single_post.hpp"

namespace tavik::server {

namespace {

template <class T>
void drop_empty(std::optional<std::vector<T>>& list) {
    if (list && list->empty()) list.reset();
}

}  // namespace

std::expected<std::string, ServerError> prompt_enhance_body(const PromptEnhanceRequest& request) {
    PromptEnhanceRequest sent = request;
    drop_empty(sent.skills);
    drop_empty(sent.creative_assets);
    drop_empty(sent.reference_inputs);
    drop_empty(sent.attachments);
    auto text = json::to_text(sent);
    if (!text) return std::unexpected(ServerError::from_json(text.error()));
    return std::move(*text);
}

runtime::Task<std::expected<EnhancedPrompt, ServerError>> enhance_prompt(const TavikServerClient& client,
                                                                         PromptEnhanceRequest request) {
    auto body = prompt_enhance_body(request);
    if (!body) co_return std::unexpected(std::move(body.error()));
    std::string path = "/v0/prompt/enhance";
    auto answer = co_await post_single(client, std::move(path), std::move(*body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return decode_single<EnhancedPrompt>(*answer);
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::PromptSkillInput);
TAVIK_JSON_INSTANTIATE(tavik::server::PromptEnhanceReferenceInput);
TAVIK_JSON_INSTANTIATE(tavik::server::EnhancedPrompt);
TAVIK_JSON_INSTANTIATE(tavik::server::PromptEnhanceRequest);
