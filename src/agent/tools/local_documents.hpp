#pragma once
// The agent's local documents (Markdown files among the project's files):
// the argument records of their read, create and edit tools, the file name a
// document name stands for, and the one document an edit without a name
// must mean.
//
// The records ignore keys they do not know, since models add commentary
// keys freely; a repeated or missing required key is still refused.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::local_documents {

struct NameArgs {
    std::string name;
    std::uint64_t offset = 0;
};

struct CreateArgs {
    std::string name;
    std::string text;
};

struct EditArgs {
    std::optional<std::string> name;  // none: the document found by expected_sha256
    std::string expected_sha256;
    std::string old_text;
    std::string new_text;
};

// The agent's name as a file name: "<stem>.md", the stem checked so that it
// names one ordinary file of the folder; else AgentToolRejected
// "invalid Markdown filename".
std::expected<std::string, TavikError> filename(std::string_view name);

// The single candidate (the documents whose digest is the edit's
// expected_sha256), or the refusal that asks for a name.
std::expected<std::string, TavikError> only_match(std::vector<std::string> names);

}  // namespace tavik::commands::agent_tools::local_documents

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::local_documents::NameArgs>
    : tavik::json::Record<tavik::commands::agent_tools::local_documents::NameArgs, "NameArgs"> {
    using A = tavik::commands::agent_tools::local_documents::NameArgs;
    static constexpr auto fields = std::tuple{
        field<"name">(&A::name),
        field<"offset">(&A::offset).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::local_documents::CreateArgs>
    : tavik::json::Record<tavik::commands::agent_tools::local_documents::CreateArgs, "CreateArgs"> {
    using A = tavik::commands::agent_tools::local_documents::CreateArgs;
    static constexpr auto fields = std::tuple{
        field<"name">(&A::name),
        field<"text">(&A::text),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::local_documents::EditArgs>
    : tavik::json::Record<tavik::commands::agent_tools::local_documents::EditArgs, "EditArgs"> {
    using A = tavik::commands::agent_tools::local_documents::EditArgs;
    static constexpr auto fields = std::tuple{
        field<"name">(&A::name).with_default(),
        field<"expected_sha256">(&A::expected_sha256),
        field<"old_text">(&A::old_text),
        field<"new_text">(&A::new_text),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::local_documents::NameArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::local_documents::CreateArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::local_documents::EditArgs);
