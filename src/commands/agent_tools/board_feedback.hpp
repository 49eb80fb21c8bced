#pragma once
// The agent's two tools over one note of a Team Board card: reading it a
// page at a time with up to three of its attachments, and editing,
// deleting, resolving or reacting to it through one commit whose stored
// outcome is then checked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/agent_tools/board.hpp"

namespace tavik::commands::agent_tools::board_feedback_manage {

enum class Action { edit, remove, resolve, react };

struct ReadArgs {
    std::string card_id;
    std::string comment_id;
    std::uint64_t offset = 0;
    std::uint64_t attachment_offset = 0;
    std::optional<std::string> project_id;
};

struct Args {
    std::string card_id;
    std::string comment_id;
    Action action = Action::edit;
    std::uint64_t expected_revision = 0;
    std::optional<std::string> text;
    std::optional<std::uint64_t> expected_body_revision;
    std::optional<std::uint64_t> expected_status_revision;
    std::optional<std::vector<std::string>> attachment_published_file_ids;
    std::optional<std::vector<std::string>> mention_user_ids;
    std::optional<std::string> emoji;
    std::optional<bool> active;
    std::optional<std::string> project_id;
};

// Pages of a note body hold this many characters.
inline constexpr std::uint64_t kFeedbackPageChars = 12000;
// Attachments handled per read.
inline constexpr std::uint64_t kFeedbackAttachmentsPerRead = 3;

// {"text", "offset", "textLength", "nextOffset"}, counted in characters.
nlohmann::json text_chunk(std::string_view text, std::uint64_t offset);
// The revision when present and not 0, else "{name} is required from
// read_board_card".
board::Checked<std::uint64_t> positive(const std::optional<std::uint64_t>& value, std::string_view name);
// The action's note operation; its errors come before anything is loaded.
board::Checked<nlohmann::json> operation(const Args& args, const std::string& operation_id);
// The private folder an attachment is downloaded into for one read:
// `name` under the user's runtime folder, mode 0700.
board::Checked<std::filesystem::path> private_download_folder(std::string_view name);

runtime::Task<board::Checked<std::string>> read(board::BoardEnv env, std::string arguments);
runtime::Task<board::Checked<std::string>> execute(board::BoardEnv env, std::string arguments,
                                                   std::optional<std::string> tool_call_id);

}  // namespace tavik::commands::agent_tools::board_feedback_manage

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board_feedback_manage::Action>
    : tavik::json::Enum<tavik::commands::agent_tools::board_feedback_manage::Action, "Action"> {
    using A = tavik::commands::agent_tools::board_feedback_manage::Action;
    static constexpr auto variants =
        names<A>({{A::edit, "edit"}, {A::remove, "delete"}, {A::resolve, "resolve"}, {A::react, "react"}});
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board_feedback_manage::ReadArgs>
    : tavik::json::Record<tavik::commands::agent_tools::board_feedback_manage::ReadArgs, "ReadArgs",
                          tavik::json::strict> {
    using R = tavik::commands::agent_tools::board_feedback_manage::ReadArgs;
    static constexpr auto fields =
        std::tuple{field<"cardId">(&R::card_id), field<"commentId">(&R::comment_id),
                   field<"offset">(&R::offset).with_default(),
                   field<"attachmentOffset">(&R::attachment_offset).with_default(),
                   field<"_projectId">(&R::project_id).with_default()};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board_feedback_manage::Args>
    : tavik::json::Record<tavik::commands::agent_tools::board_feedback_manage::Args, "Args", tavik::json::strict> {
    using R = tavik::commands::agent_tools::board_feedback_manage::Args;
    static constexpr auto fields = std::tuple{
        field<"cardId">(&R::card_id),
        field<"commentId">(&R::comment_id),
        field<"action">(&R::action),
        field<"expectedRevision">(&R::expected_revision),
        field<"text">(&R::text).with_default(),
        field<"expectedBodyRevision">(&R::expected_body_revision).with_default(),
        field<"expectedStatusRevision">(&R::expected_status_revision).with_default(),
        field<"attachmentPublishedFileIds">(&R::attachment_published_file_ids).with_default(),
        field<"mentionUserIds">(&R::mention_user_ids).with_default(),
        field<"emoji">(&R::emoji).with_default(),
        field<"active">(&R::active).with_default(),
        field<"_projectId">(&R::project_id).with_default()};
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::board_feedback_manage::ReadArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::board_feedback_manage::Args);
