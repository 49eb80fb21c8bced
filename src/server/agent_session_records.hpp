#pragma once
// The hosted agent's chat sessions and their history as the server answers
// them and the page receives them, and the two bodies sent to create a
// session and to write an agent memory entry.
//
// Replies are read whole from their body text (json::from_text): a key given
// twice, a missing required member, a null where no absence is allowed or
// anything but white space after the value fails the whole reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/agent_record_forms.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::server::agent {

struct AgentSession {
    std::string session_id;
    std::string project_id;
    std::string title;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

// Every member always written, absent ones as null (`label` as "").
struct HistoryAttachment {
    std::optional<std::string> s3_key;
    std::string label;
    std::optional<std::string> timecode;
    std::optional<std::string> download_url;

    friend bool operator==(const HistoryAttachment&, const HistoryAttachment&) = default;
};

// A mention of a past turn: read under the server's snake_case keys,
// written under the page's camelCase ones.
struct HistoryMention {
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<std::string> entity_type;
    std::optional<std::string> stable_id;
    std::optional<std::string> display_label;
    std::optional<std::string> status;
    std::optional<std::string> node_kind;
    // A tab mention's tab: the chat request sends it, so a reloaded history
    // must give it back.
    std::optional<std::string> tab_id;
    std::optional<std::string> tab_label;

    friend bool operator==(const HistoryMention&, const HistoryMention&) = default;
};

// `arguments` keeps a null; `result` and `status` are written as null when
// absent.
struct HistoryToolCall {
    std::string id;
    std::string name;
    nlohmann::json arguments;
    std::optional<nlohmann::json> result;
    std::optional<std::string> status;

    friend bool operator==(const HistoryToolCall&, const HistoryToolCall&) = default;
};

struct AgentHistoryTurn {
    std::optional<std::string> message_id;
    std::string role;
    std::string content;
    std::vector<HistoryAttachment> attachments;
    std::vector<HistoryMention> mentions;
    std::optional<std::string> created_at;
    std::vector<HistoryToolCall> tool_calls;
    bool hidden = false;

    friend bool operator==(const AgentHistoryTurn&, const AgentHistoryTurn&) = default;
};

// The turns of one chat session as the server keeps them.
struct AgentHistoryTurns {
    std::string session_id;
    std::vector<AgentHistoryTurn> turns;

    friend bool operator==(const AgentHistoryTurns&, const AgentHistoryTurns&) = default;
};

// The turn as one line for seeding a fresh thread: "role: content", the
// content trimmed of Unicode white space at both ends and cut to its first
// 2000 characters (scalar values, not bytes).
std::string history_line(const AgentHistoryTurn& turn);

// Views of the calling command's own argument texts: build, write, drop.
struct CreateSessionBody {
    BorrowedText project_id;
    std::optional<BorrowedText> title;
};

struct MemoryWriteBody {
    BorrowedText store;
    BorrowedText project_id;
    BorrowedText key;
    BorrowedText content;
    std::uint32_t expected_revision = 0;
    bool delete_entry = false;
};

}  // namespace tavik::server::agent

namespace tavik::json {

template <>
struct Codec<server::agent::AgentSession> : Record<server::agent::AgentSession, "AgentSession"> {
    using T = server::agent::AgentSession;
    static constexpr auto fields = std::tuple{
        field<"session_id">(&T::session_id), field<"project_id">(&T::project_id), field<"title">(&T::title),
        field<"created_at">(&T::created_at), field<"updated_at">(&T::updated_at),
    };
};

template <>
struct Codec<server::agent::HistoryAttachment> : Record<server::agent::HistoryAttachment, "HistoryAttachment"> {
    using T = server::agent::HistoryAttachment;
    static constexpr auto fields = std::tuple{
        field<"s3_key">(&T::s3_key),
        field<"label">(&T::label).with_default(),
        field<"timecode">(&T::timecode),
        field<"download_url">(&T::download_url),
    };
};

template <>
struct Codec<server::agent::HistoryMention>
    : server::agent::RenamedRecord<server::agent::HistoryMention, "HistoryMention"> {
    using T = server::agent::HistoryMention;
    static constexpr auto fields = std::tuple{
        field<"kind">(&T::kind),
        field<"id">(&T::id),
        field<"label">(&T::label),
        field<"entity_type">(&T::entity_type),
        field<"stable_id">(&T::stable_id),
        field<"display_label">(&T::display_label),
        field<"status">(&T::status),
        field<"node_kind">(&T::node_kind),
        field<"tab_id">(&T::tab_id),
        field<"tab_label">(&T::tab_label),
    };
    static constexpr auto written_fields = std::tuple{
        field<"kind">(&T::kind).skip_if_absent(),
        field<"id">(&T::id).skip_if_absent(),
        field<"label">(&T::label).skip_if_absent(),
        field<"entityType">(&T::entity_type).skip_if_absent(),
        field<"stableId">(&T::stable_id).skip_if_absent(),
        field<"displayLabel">(&T::display_label).skip_if_absent(),
        field<"status">(&T::status).skip_if_absent(),
        field<"nodeKind">(&T::node_kind).skip_if_absent(),
        field<"tabId">(&T::tab_id).skip_if_absent(),
        field<"tabLabel">(&T::tab_label).skip_if_absent(),
    };
};

template <>
struct Codec<server::agent::HistoryToolCall> : Record<server::agent::HistoryToolCall, "HistoryToolCall"> {
    using T = server::agent::HistoryToolCall;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"name">(&T::name),
        field<"arguments">(&T::arguments).with_default(),
        field<"result">(&T::result),
        field<"status">(&T::status),
    };
};

template <>
struct Codec<server::agent::AgentHistoryTurn> : Record<server::agent::AgentHistoryTurn, "AgentHistoryTurn"> {
    using T = server::agent::AgentHistoryTurn;
    static constexpr auto fields = std::tuple{
        field<"message_id">(&T::message_id).skip_if_absent(),
        field<"role">(&T::role),
        field<"content">(&T::content),
        field<"attachments">(&T::attachments).with_default(),
        field<"mentions">(&T::mentions).with_default(),
        field<"created_at">(&T::created_at).skip_if_absent(),
        field<"tool_calls">(&T::tool_calls).with_default(),
        field<"hidden">(&T::hidden).with_default(),
    };
};

template <>
struct Codec<server::agent::AgentHistoryTurns> : Record<server::agent::AgentHistoryTurns, "AgentHistoryTurns"> {
    using T = server::agent::AgentHistoryTurns;
    static constexpr auto fields = std::tuple{
        field<"session_id">(&T::session_id),
        field<"turns">(&T::turns).with_default(),
    };
};

template <>
struct Codec<server::agent::CreateSessionBody> : Record<server::agent::CreateSessionBody, "CreateSessionBody"> {
    using T = server::agent::CreateSessionBody;
    static constexpr auto fields = std::tuple{
        field<"project_id">(&T::project_id),
        field<"title">(&T::title).skip_if_absent(),
    };
};

template <>
struct Codec<server::agent::MemoryWriteBody> : Record<server::agent::MemoryWriteBody, "MemoryWriteBody"> {
    using T = server::agent::MemoryWriteBody;
    static constexpr auto fields = std::tuple{
        field<"store">(&T::store),
        field<"project_id">(&T::project_id),
        field<"key">(&T::key),
        field<"content">(&T::content),
        field<"expected_revision">(&T::expected_revision),
        field<"delete">(&T::delete_entry),
    };
};

}  // namespace tavik::json

// Compiled once, in agent_session_records.cpp.
TAVIK_JSON_EXTERN(tavik::server::agent::AgentSession);
TAVIK_JSON_EXTERN(tavik::server::agent::HistoryAttachment);
TAVIK_JSON_EXTERN(tavik::server::agent::HistoryMention);
TAVIK_JSON_EXTERN(tavik::server::agent::HistoryToolCall);
TAVIK_JSON_EXTERN(tavik::server::agent::AgentHistoryTurn);
TAVIK_JSON_EXTERN(tavik::server::agent::AgentHistoryTurns);
TAVIK_JSON_EXTERN_WRITTEN(tavik::server::agent::CreateSessionBody);
TAVIK_JSON_EXTERN_WRITTEN(tavik::server::agent::MemoryWriteBody);
