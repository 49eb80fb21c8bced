#pragma once
// The agent's tools over the project's board of cards. A personal project's
// board is the Personal Board, one revisioned JSON document the product
// server keeps; a team project's is the Team Board, the production tracker
// document. Every call loads the board once, decides on that snapshot and
// writes at most once; writes are guarded by revisions, never by locks, and
// the ids a write creates come from the tool call id so that a repeated call
// finds its own earlier work instead of doing it twice.
//
// Replies are compact JSON with sorted keys (nlohmann's objects keep their
// keys sorted); a failure is one message text, returned unchanged from the
// step that failed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "production_tracking/project_production_validation.hpp"
#include "runtime/runtime.hpp"
#include "tavik-production-contract/models/document.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::board {

template <class T = void>
using Checked = std::expected<T, std::string>;

using production_contract::ProductionDocumentSnapshot;
using production_contract::ProductionShot;
using production_contract::ProductionState;

// The nine tool names, in the executor's order.
inline constexpr std::string_view kToolNames[] = {
    "list_project_board", "read_board_card",   "read_board_feedback", "create_board_card",   "update_board_card",
    "add_board_comment",  "add_board_result",  "manage_board_result", "manage_board_feedback",
};

// ---- the call's world -----------------------------------------------------

// What a call reaches beyond its arguments: the calling window's state and
// session, the application handle (events, managed state) and the server
// client.
struct BoardEnv {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::app::AppState> state;
    std::shared_ptr<state::ProjectSession> session;
    std::shared_ptr<server::TavikServerClient> client;
};

enum class Ownership { personal, team };

struct ActiveProject {
    std::string id;  // hyphenated lower-case UUID
    Ownership ownership = Ownership::personal;
    std::string team_id;  // Team only
};

struct PersonalBoard {
    std::uint64_t revision = 0;
    nlohmann::json document;  // passed parse_personal
};

struct BoardSnapshot {
    std::variant<PersonalBoard, ProductionDocumentSnapshot> value;
    bool is_team() const { return std::holds_alternative<ProductionDocumentSnapshot>(value); }
    const PersonalBoard& personal() const { return std::get<PersonalBoard>(value); }
    const ProductionDocumentSnapshot& team() const { return std::get<ProductionDocumentSnapshot>(value); }
    std::uint64_t revision() const { return is_team() ? team().revision : personal().revision; }
};

// ---- argument records -----------------------------------------------------

struct ListBoardArgs {
    std::optional<std::string> status;
    std::uint64_t offset = 0;
    std::uint64_t limit = 50;
    std::optional<std::string> project_id;
};

struct ReadBoardCardArgs {
    std::string card_id;
    std::uint64_t versions_offset = 0;
    std::uint64_t members_offset = 0;
    std::uint64_t description_offset = 0;
    std::uint64_t description_max_chars = 12000;
    std::vector<std::string> look_at;
    std::vector<std::string> listen_to;
    std::optional<double> seconds;
    std::optional<std::string> time_tc;
    std::optional<std::string> project_id;
};

struct CreateBoardCardArgs {
    std::string title;
    std::string description;
    std::string status;
    std::string priority;
    std::optional<std::string> due_date;
    std::optional<std::string> project_id;
};

struct UpdateBoardCardArgs {
    std::string card_id;
    std::uint64_t expected_revision = 0;
    std::map<std::string, std::uint64_t> expected_field_revisions;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> status;
    std::optional<std::string> priority;
    std::optional<std::string> due_date;
    bool clear_due_date = false;
    std::optional<std::string> start_date;
    bool clear_start_date = false;
    std::optional<std::string> milestone_id;
    bool clear_milestone = false;
    std::optional<production_tracking::ShotAssignmentRequest> assignment;
    std::optional<std::string> project_id;
};

struct AddBoardCommentArgs {
    std::string card_id;
    std::optional<std::string> version_id;
    std::string text;
    std::optional<std::string> project_id;
};

// The record of `T` from the call's text (an object, or an array of the
// values in declared order); "invalid args for {tool}: {reader's message}".
template <class T>
Checked<T> parse_args(std::string_view tool, std::string_view arguments) {
    auto read = json::from_text<T>(arguments);
    if (!read) return std::unexpected("invalid args for " + std::string(tool) + ": " + read.error().to_string());
    return std::move(*read);
}

// ---- shared operations ----------------------------------------------------

// The current UTC time, "2026-01-02T03:04:05.678Z".
std::string now();
// The first `max` characters of `text`, "…" appended when it had more.
std::string bounded(std::string_view text, std::size_t max);
// Compact JSON text of a reply.
Checked<std::string> serialize(const nlohmann::json& reply);
// "agent-" + BLAKE3 hex of the call id, or a fresh UUID without one.
std::string stable_card_id(const std::optional<std::string>& tool_call_id);
// "agent-" + BLAKE3 hex (or a fresh UUID) + "-" + label.
std::string operation_id(const std::optional<std::string>& tool_call_id, std::string_view label);
// A calendar date "YYYY-MM-DD" that exists.
bool is_calendar_date(std::string_view text);
// The production requests' id rule: "{label} must be a safe stable ID".
Checked<> safe_id(std::string_view value, std::string_view label);

// The window's project as the board sees it, in this order: a project is
// open, it is the expected one, it is in the local catalogue, its ownership
// is known.
runtime::Task<Checked<ActiveProject>> active_project(const BoardEnv& env, std::optional<std::string> expected);

// "project-board-changed" with the project id; a failed emit is ignored.
void emit_changed(const BoardEnv& env, const std::string& project_id);

// ---- the document (personal board) -----------------------------------------

Checked<PersonalBoard> parse_personal(nlohmann::json reply);
Checked<PersonalBoard> require_personal_document(nlohmann::json reply);
const nlohmann::json& personal_shots(const nlohmann::json& document);
bool card_exists(const BoardSnapshot& board, std::string_view card_id);
// The first card of "shots" whose "id" is text equal to `card_id`.
const nlohmann::json* personal_card(const nlohmann::json& document, std::string_view card_id);
const ProductionShot* team_shot(const ProductionState& state, std::string_view card_id);

runtime::Task<Checked<BoardSnapshot>> load(const BoardEnv& env, const ActiveProject& project);
runtime::Task<Checked<PersonalBoard>> put_personal(const BoardEnv& env, const std::string& project_id,
                                                   std::uint64_t expected_revision, nlohmann::json document);

// ---- vocabulary -------------------------------------------------------------

nlohmann::json default_vocabulary();
nlohmann::json vocabulary(const BoardSnapshot& board);
Checked<> validate_vocabulary_id(const BoardSnapshot& board, std::string_view key, std::string_view id);
Checked<> validate_vocabulary(const BoardSnapshot& board, std::string_view status, std::string_view priority);
std::string legacy_status(std::string_view status);

// ---- listing and reading ------------------------------------------------------

nlohmann::json personal_card_summary(const nlohmann::json& card);
nlohmann::json team_card_summary(const ProductionShot& shot);
void add_description_chunk(nlohmann::json& card, std::string_view description, std::uint64_t offset,
                           std::uint64_t max);
Checked<nlohmann::json> list_result(const std::string& project_id, const BoardSnapshot& board,
                                    const ListBoardArgs& args);
Checked<nlohmann::json> read_result(const std::string& project_id, const BoardSnapshot& board,
                                    const ReadBoardCardArgs& args);

// ---- writing ------------------------------------------------------------------

Checked<nlohmann::json> write_result(const std::string& project_id, const BoardSnapshot& board,
                                     std::string_view card_id);
bool update_already_applied(const BoardSnapshot& board, const UpdateBoardCardArgs& args);
runtime::Task<Checked<BoardSnapshot>> create(const BoardEnv& env, const ActiveProject& project,
                                             const BoardSnapshot& board, const CreateBoardCardArgs& args,
                                             const std::string& card_id, std::optional<std::string> tool_call_id);
runtime::Task<Checked<BoardSnapshot>> update(const BoardEnv& env, const ActiveProject& project,
                                             const BoardSnapshot& board, const UpdateBoardCardArgs& args,
                                             std::optional<std::string> tool_call_id);

// ---- the entry ------------------------------------------------------------------

// The tool's reply text, or its failure message.
runtime::Task<Checked<std::string>> execute(BoardEnv env, std::string tool, std::string arguments,
                                            std::optional<std::string> tool_call_id);

}  // namespace tavik::commands::agent_tools::board

namespace tavik::commands::agent_tools::board_first_open {
// The fresh document {"shots": [], "version": 2}, or the refusal while the
// project still holds its older local board.
std::expected<nlohmann::json, std::string> unopened_board_document(bool local_board_exists);
}  // namespace tavik::commands::agent_tools::board_first_open

namespace tavik::commands::agent_tools::board_trash {
bool card_is_trashed(const board::BoardSnapshot& board, std::string_view card_id);
board::Checked<> ensure_card_active(const board::BoardSnapshot& board, std::string_view card_id);
}  // namespace tavik::commands::agent_tools::board_trash

namespace tavik::commands::agent_tools::board_validate {
board::Checked<> validate_create(const board::CreateBoardCardArgs& args);
board::Checked<> validate_update(const board::UpdateBoardCardArgs& args);
}  // namespace tavik::commands::agent_tools::board_validate

namespace tavik::commands::agent_tools::board_versions {
nlohmann::json read(const board::ProductionState& state, std::string_view card_id, std::uint64_t offset);
}  // namespace tavik::commands::agent_tools::board_versions

namespace tavik::commands::agent_tools::board_planning {
nlohmann::json personal_fields(const nlohmann::json& card);
nlohmann::json team_fields(const board::ProductionShot& shot);
void add_fields(nlohmann::json& summary, const nlohmann::json& fields);
nlohmann::json public_field_revisions(const board::ProductionShot& shot);
nlohmann::json assignment_json(const production_tracking::ShotAssignmentRequest& assignment);
board::Checked<> validate(const board::UpdateBoardCardArgs& args);
board::Checked<nlohmann::json> patch(const nlohmann::json& current, const nlohmann::json& vocabulary,
                                     const board::UpdateBoardCardArgs& args);
bool already_applied(const nlohmann::json& summary, const board::UpdateBoardCardArgs& args);
runtime::Task<board::Checked<>> add_members(nlohmann::json& reply, const board::BoardEnv& env,
                                            std::string project_id, std::uint64_t members_offset);
// The roster page of a members reply (pure part of add_members).
board::Checked<> add_member_page(nlohmann::json& reply, const nlohmann::json& roster, std::uint64_t members_offset);
}  // namespace tavik::commands::agent_tools::board_planning

namespace tavik::commands::agent_tools::board_media {
// The latest 50 comments and the description media of a card.
nlohmann::json card_extras(const board::BoardSnapshot& board, std::string_view card_id);
nlohmann::json personal_comment(const nlohmann::json& note);
nlohmann::json description_media(std::string_view description);

// The moment of a video to look at, in seconds, and its label ("HH:MM:SS:FF"
// at the video's rate, or "12.50s" without a usable rate): "time_tc", else
// "seconds", else the middle; always within the video.
board::Checked<std::pair<double, std::string>> look_moment(const board::ReadBoardCardArgs& args, double duration,
                                                           double frame_rate);
// The Published File ids a read reply shows: its comments' attachments and
// its versions page's files.
std::vector<std::string> attachment_ids(const nlohmann::json& reply);
// One picture of a local image or video uploaded for the agent:
// {"s3_key", "label", "provenance", "timecode" (videos)}.
runtime::Task<board::Checked<nlohmann::json>> still(const board::BoardEnv& env, std::filesystem::path file,
                                                    std::string label, board::ReadBoardCardArgs args);
// Uploads a local audio or video file and queues the server's description
// of it: the analysis task id.
runtime::Task<board::Checked<std::string>> queue_listen(const board::BoardEnv& env, std::string project_id,
                                                        std::filesystem::path file, std::string name);
// read_board_card's "listenTo": "listening", one entry per id.
runtime::Task<board::Checked<>> listen(nlohmann::json& reply, const board::BoardEnv& env, std::string project_id,
                                       std::string card_id, std::vector<std::string> ids);
// read_board_card's "lookAt": "looked" and, when a still was made, "frames".
runtime::Task<board::Checked<>> look(nlohmann::json& reply, const board::BoardEnv& env, std::string project_id,
                                     std::vector<std::string> ids, board::ReadBoardCardArgs args);
}  // namespace tavik::commands::agent_tools::board_media

namespace tavik::commands::agent_tools::board_result_manage {
// manage_board_result: the operation built first, then the card's result
// found on the Team Board, one commit, the stored effect checked.
runtime::Task<board::Checked<std::string>> execute(board::BoardEnv env, std::string arguments,
                                                   std::optional<std::string> tool_call_id);
}  // namespace tavik::commands::agent_tools::board_result_manage

namespace tavik::commands::agent_tools::board_result {
// add_board_result: a file of this Project published, then recorded as the
// card's next result version in one commit; a repeated call finds its own
// version and uploads nothing.
runtime::Task<board::Checked<std::string>> execute(board::BoardEnv env, std::string arguments,
                                                   std::optional<std::string> tool_call_id);
}  // namespace tavik::commands::agent_tools::board_result

namespace tavik::commands::agent_tools::board_comment {
board::Checked<std::string> validate_text(std::string_view text);
std::string comment_id(const std::optional<std::string>& tool_call_id);
std::vector<std::string> comment_ids(const board::BoardSnapshot& board, std::string_view card_id);
nlohmann::json team_commit(std::uint64_t expected_revision, std::string_view card_id, std::string_view comment_id,
                           std::string_view text, const std::optional<std::string>& version_id);
board::Checked<board::PersonalBoard> add_personal(board::PersonalBoard board, std::string_view card_id,
                                                  std::string_view comment_id, std::string_view text,
                                                  std::string_view author_id, std::string_view time);
runtime::Task<board::Checked<std::string>> execute(board::BoardEnv env, std::string arguments,
                                                   std::optional<std::string> tool_call_id);
}  // namespace tavik::commands::agent_tools::board_comment

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board::ListBoardArgs>
    : tavik::json::Record<tavik::commands::agent_tools::board::ListBoardArgs, "ListBoardArgs", tavik::json::strict> {
    using R = tavik::commands::agent_tools::board::ListBoardArgs;
    static constexpr auto fields = std::tuple{
        field<"status">(&R::status).with_default(), field<"offset">(&R::offset).with_default(),
        field<"limit">(&R::limit).with_default(), field<"_projectId">(&R::project_id).with_default()};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board::ReadBoardCardArgs>
    : tavik::json::Record<tavik::commands::agent_tools::board::ReadBoardCardArgs, "ReadBoardCardArgs",
                          tavik::json::strict> {
    using R = tavik::commands::agent_tools::board::ReadBoardCardArgs;
    static constexpr auto fields = std::tuple{field<"cardId">(&R::card_id),
                                              field<"versionsOffset">(&R::versions_offset).with_default(),
                                              field<"membersOffset">(&R::members_offset).with_default(),
                                              field<"descriptionOffset">(&R::description_offset).with_default(),
                                              field<"descriptionMaxChars">(&R::description_max_chars).with_default(),
                                              field<"lookAt">(&R::look_at).with_default(),
                                              field<"listenTo">(&R::listen_to).with_default(),
                                              field<"seconds">(&R::seconds).with_default(),
                                              field<"time_tc">(&R::time_tc).with_default(),
                                              field<"_projectId">(&R::project_id).with_default()};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board::CreateBoardCardArgs>
    : tavik::json::Record<tavik::commands::agent_tools::board::CreateBoardCardArgs, "CreateBoardCardArgs",
                          tavik::json::strict> {
    using R = tavik::commands::agent_tools::board::CreateBoardCardArgs;
    static constexpr auto fields = std::tuple{
        field<"title">(&R::title).with_default(),        field<"description">(&R::description).with_default(),
        field<"status">(&R::status),                      field<"priority">(&R::priority),
        field<"dueDate">(&R::due_date).with_default(), field<"_projectId">(&R::project_id).with_default()};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board::UpdateBoardCardArgs>
    : tavik::json::Record<tavik::commands::agent_tools::board::UpdateBoardCardArgs, "UpdateBoardCardArgs",
                          tavik::json::strict> {
    using R = tavik::commands::agent_tools::board::UpdateBoardCardArgs;
    static constexpr auto fields = std::tuple{
        field<"cardId">(&R::card_id),
        field<"expectedRevision">(&R::expected_revision),
        field<"expectedFieldRevisions">(&R::expected_field_revisions).with_default(),
        field<"title">(&R::title).with_default(),
        field<"description">(&R::description).with_default(),
        field<"status">(&R::status).with_default(),
        field<"priority">(&R::priority).with_default(),
        field<"dueDate">(&R::due_date).with_default(),
        field<"clearDueDate">(&R::clear_due_date).with_default(),
        field<"startDate">(&R::start_date).with_default(),
        field<"clearStartDate">(&R::clear_start_date).with_default(),
        field<"milestoneId">(&R::milestone_id).with_default(),
        field<"clearMilestone">(&R::clear_milestone).with_default(),
        field<"assignment">(&R::assignment).with_default(),
        field<"_projectId">(&R::project_id).with_default()};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::board::AddBoardCommentArgs>
    : tavik::json::Record<tavik::commands::agent_tools::board::AddBoardCommentArgs, "AddBoardCommentArgs",
                          tavik::json::strict> {
    using R = tavik::commands::agent_tools::board::AddBoardCommentArgs;
    static constexpr auto fields =
        std::tuple{field<"cardId">(&R::card_id), field<"versionId">(&R::version_id).with_default(),
                   field<"text">(&R::text), field<"_projectId">(&R::project_id).with_default()};
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::board::ListBoardArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::board::ReadBoardCardArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::board::CreateBoardCardArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::board::UpdateBoardCardArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::board::AddBoardCommentArgs);
