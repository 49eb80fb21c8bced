#pragma once
// Prompt enhancement (POST /v0/prompt/enhance) and the records the page
// sends and receives with it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::server {

class TavikServerClient;

struct PromptSkillInput {
    std::string id;
    std::string name;
    std::string body;
};

struct PromptEnhanceReferenceInput {
    std::uint8_t ordinal = 0;
    std::string label;
    std::optional<std::string> mention;
};

struct EnhancedPrompt {
    std::string prompt;
    std::string guide;
    std::vector<std::string> absorbed_skill_ids;
};

struct PromptEnhanceRequest {
    std::string prompt;
    std::string task;
    std::string model;
    std::string lang;
    std::optional<std::vector<PromptSkillInput>> skills;
    std::optional<std::vector<nlohmann::json>> creative_assets;
    std::optional<std::vector<PromptEnhanceReferenceInput>> reference_inputs;
    std::optional<std::vector<nlohmann::json>> attachments;
};

// The body: the four texts, then each optional list only when given and
// not empty.
std::expected<std::string, ServerError> prompt_enhance_body(const PromptEnhanceRequest& request);

// One attempt with the effective bearer and a 30-second limit.
runtime::Task<std::expected<EnhancedPrompt, ServerError>> enhance_prompt(const TavikServerClient& client,
                                                                         PromptEnhanceRequest request);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::PromptSkillInput>
    : tavik::json::Record<tavik::server::PromptSkillInput, "PromptSkillInput"> {
    using P = tavik::server::PromptSkillInput;
    static constexpr auto fields = std::tuple{field<"id">(&P::id), field<"name">(&P::name), field<"body">(&P::body)};
};

template <>
struct tavik::json::Codec<tavik::server::PromptEnhanceReferenceInput>
    : tavik::json::Record<tavik::server::PromptEnhanceReferenceInput, "PromptEnhanceReferenceInput"> {
    using P = tavik::server::PromptEnhanceReferenceInput;
    static constexpr auto fields =
        std::tuple{field<"ordinal">(&P::ordinal), field<"label">(&P::label),
                   field<"mention">(&P::mention).skip_if_absent()};
};

template <>
struct tavik::json::Codec<tavik::server::EnhancedPrompt>
    : tavik::json::Record<tavik::server::EnhancedPrompt, "EnhancedPrompt"> {
    using P = tavik::server::EnhancedPrompt;
    static constexpr auto fields = std::tuple{field<"prompt">(&P::prompt), field<"guide">(&P::guide),
                                              field<"absorbed_skill_ids">(&P::absorbed_skill_ids).with_default()};
};

template <>
struct tavik::json::Codec<tavik::server::PromptEnhanceRequest>
    : tavik::json::Record<tavik::server::PromptEnhanceRequest, "PromptEnhanceRequest"> {
    using P = tavik::server::PromptEnhanceRequest;
    static constexpr auto fields = std::tuple{
        field<"prompt">(&P::prompt),
        field<"task">(&P::task),
        field<"model">(&P::model),
        field<"lang">(&P::lang),
        field<"skills">(&P::skills).skip_if_absent(),
        field<"creative_assets">(&P::creative_assets).skip_if_absent(),
        field<"reference_inputs">(&P::reference_inputs).skip_if_absent(),
        field<"attachments">(&P::attachments).skip_if_absent(),
    };
};

// Compiled once, in prompt_enhance.cpp.
TAVIK_JSON_EXTERN(tavik::server::PromptSkillInput);
TAVIK_JSON_EXTERN(tavik::server::PromptEnhanceReferenceInput);
TAVIK_JSON_EXTERN(tavik::server::EnhancedPrompt);
TAVIK_JSON_EXTERN(tavik::server::PromptEnhanceRequest);
