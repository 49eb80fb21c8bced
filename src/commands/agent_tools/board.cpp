#include "commands/agent_tools/board.hpp"
#include "commands/agent_tools/board_feedback.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "collab/media/workspace_root.hpp"
#include "creative_assets/creative_spaces.hpp"
#include "commands/project_production.hpp"
#include "persistence/storage/project_storage.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/project_sessions.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::board {

using nlohmann::json;
namespace spaces = creative_spaces;
namespace production = project_production;

namespace {

std::unexpected<std::string> board_fail(std::string message) { return std::unexpected(std::move(message)); }

const json kNull = nullptr;

const json& member_or_null(const json& object, const char* key) {
    if (!object.is_object()) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

std::string text_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

const json kEmptyShots = json::array();

}  // namespace

// ---- shared operations ------------------------------------------------------------

std::string now() {
    const auto at = std::chrono::system_clock::now();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
    return text;
}

std::string bounded(std::string_view text, std::size_t max) {
    const std::size_t cut = utils::utf8_offset(text, max);
    if (cut >= text.size()) return std::string(text);
    return std::string(text.substr(0, cut)) + "\u2026";
}

Checked<std::string> serialize(const json& reply) {
    auto text = tavik::json::to_text(reply);
    if (!text) return board_fail(text.error().to_string());
    return std::move(*text);
}

std::string stable_card_id(const std::optional<std::string>& tool_call_id) {
    if (!tool_call_id) return utils::Uuid::v4().to_string();
    return "agent-" + utils::blake3_hex(*tool_call_id);
}

std::string operation_id(const std::optional<std::string>& tool_call_id, std::string_view label) {
    const std::string stem = tool_call_id ? utils::blake3_hex(*tool_call_id) : utils::Uuid::v4().to_string();
    return "agent-" + stem + "-" + std::string(label);
}

bool is_calendar_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    const int year = std::stoi(std::string(text.substr(0, 4)));
    const int month = std::stoi(std::string(text.substr(5, 2)));
    const int day = std::stoi(std::string(text.substr(8, 2)));
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= last;
}

Checked<> safe_id(std::string_view value, std::string_view label) {
    auto refuse = [&] { return board_fail(std::string(label) + " must be a safe stable ID"); };
    if (value.empty() || value.size() > 256) return refuse();
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(value[0])) return refuse();
    for (char c : value) {
        if (!alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return refuse();
    }
    return {};
}

runtime::Task<Checked<ActiveProject>> active_project(const BoardEnv& env, std::optional<std::string> expected) {
    std::optional<types::project_model::ProjectId> open;
    {
        auto current = co_await env.state->project.project_id.read();
        open = *current;
    }
    if (!open) co_return board_fail("Open a Project before using its Board");
    const std::string id = open->to_string();
    if (expected && *expected != id) co_return board_fail("execution_context_changed");
    auto repository = production::project_repository(*env.app);
    if (!repository) co_return board_fail(std::move(repository.error()));
    auto entries = (*repository)->list_project_entries();
    if (!entries) co_return board_fail(entries.error().to_string());
    for (const auto& entry : *entries) {
        if (entry.record.id != *open) continue;
        if (const auto* team = entry.ownership.team()) co_return ActiveProject{id, Ownership::team, team->team_id};
        if (std::holds_alternative<state::local_project_repository::ownership::Personal>(entry.ownership.value)) {
            co_return ActiveProject{id, Ownership::personal, {}};
        }
        co_return board_fail("Project ownership must be known before using its Board");
    }
    co_return board_fail("active Project is absent from the local catalog");
}

void emit_changed(const BoardEnv& env, const std::string& project_id) {
    if (env.app == nullptr) return;
    try {
        env.app->emit_all("project-board-changed", json(project_id));
    } catch (...) {
        // The board is written; a window that cannot hear of it reads it again later.
    }
}

// ---- the document -------------------------------------------------------------------

Checked<PersonalBoard> parse_personal(json reply) {
    const json& revision = member_or_null(reply, "revision");
    // Text gives a non-negative integer as unsigned, a value built in code
    // may hold it signed: both are the same revision.
    const bool whole = revision.is_number_unsigned() ||
                       (revision.is_number_integer() && revision.get<std::int64_t>() >= 0);
    if (!whole) return board_fail("invalid Personal Board revision");
    auto doc = reply.find("document");
    if (doc == reply.end() || !doc->is_object()) return board_fail("invalid Personal Board document");
    const json& version = member_or_null(*doc, "version");
    const json& shots = member_or_null(*doc, "shots");
    if (doc->empty() || !version.is_number_integer() || version != 2 || !shots.is_array()) {
        return board_fail("The Personal Board document is damaged; it was not changed");
    }
    PersonalBoard board{revision.get<std::uint64_t>(), std::move(*doc)};
    return board;
}

Checked<PersonalBoard> require_personal_document(json reply) {
    if (reply.is_null()) return board_fail("Open the Project Board once before the Agent reads it");
    return parse_personal(std::move(reply));
}

const json& personal_shots(const json& document) {
    auto it = document.find("shots");
    return it != document.end() && it->is_array() ? *it : kEmptyShots;
}

const json* personal_card(const json& document, std::string_view card_id) {
    for (const auto& card : personal_shots(document)) {
        const json& id = member_or_null(card, "id");
        if (id.is_string() && id.get_ref<const std::string&>() == card_id) return &card;
    }
    return nullptr;
}

const ProductionShot* team_shot(const ProductionState& state, std::string_view card_id) {
    for (const auto& shot : state.shots) {
        if (shot.shot_id == card_id) return &shot;
    }
    return nullptr;
}

bool card_exists(const BoardSnapshot& board, std::string_view card_id) {
    if (board.is_team()) return team_shot(board.team().state, card_id) != nullptr;
    return personal_card(board.personal().document, card_id) != nullptr;
}

namespace {

runtime::Task<Checked<json>> space_request(const BoardEnv& env, const std::string& project_id,
                                           spaces::CreativeSpaceOperation operation, json body) {
    auto sent = spaces::creative_space_request_for(env.app, env.client, env.session, project_id, operation,
                                                   std::move(body));
    auto answer = co_await std::move(sent);
    if (!answer) co_return board_fail(std::move(answer.error()));
    co_return std::move(*answer);
}

runtime::Task<Checked<BoardSnapshot>> load_personal(const BoardEnv& env, const std::string& project_id) {
    using Op = spaces::CreativeSpaceOperation;
    auto first = space_request(env, project_id, Op::personal_shots_get, json{{"project_id", project_id}});
    auto reply = co_await std::move(first);
    if (!reply) co_return board_fail(std::move(reply.error()));
    if (!reply->is_null()) {
        auto parsed = require_personal_document(std::move(*reply));
        if (!parsed) co_return board_fail(std::move(parsed.error()));
        co_return BoardSnapshot{std::move(*parsed)};
    }
    // No board on the server yet: the agent may start one only when the
    // project has no older local board, whose cards the Project Board window
    // brings over first.
    auto rooted = collab_media::workspace_root(*env.session);
    std::optional<std::filesystem::path> root = co_await std::move(rooted);
    if (!root) co_return board_fail("the open Project has no workspace folder");
    auto local = project_storage::doc_path(*root, "shots.json");
    if (!local) co_return board_fail(std::move(local.error()));
    std::error_code error;
    (void)std::filesystem::symlink_status(*local, error);
    bool exists = !error;
    if (error && error != std::errc::no_such_file_or_directory) co_return board_fail(error.message());
    auto fresh = board_first_open::unopened_board_document(exists);
    if (!fresh) co_return board_fail(std::move(fresh.error()));
    json body{{"project_id", project_id}, {"request_id", utils::Uuid::v4().to_string()}, {"document", *fresh}};
    auto boot = space_request(env, project_id, Op::personal_shots_bootstrap, std::move(body));
    auto booted = co_await std::move(boot);
    if (booted) {
        auto parsed = require_personal_document(std::move(*booted));
        if (!parsed) co_return board_fail(std::move(parsed.error()));
        co_return BoardSnapshot{std::move(*parsed)};
    }
    // Another writer may have started the board meanwhile; take theirs.
    auto again = space_request(env, project_id, Op::personal_shots_get, json{{"project_id", project_id}});
    auto second = co_await std::move(again);
    if (!second) co_return board_fail(std::move(second.error()));
    if (second->is_null()) co_return board_fail(std::move(booted.error()));
    auto parsed = require_personal_document(std::move(*second));
    if (!parsed) co_return board_fail(std::move(parsed.error()));
    co_return BoardSnapshot{std::move(*parsed)};
}

}  // namespace

runtime::Task<Checked<BoardSnapshot>> load(const BoardEnv& env, const ActiveProject& project) {
    if (project.ownership == Ownership::personal) {
        auto personal = load_personal(env, project.id);
        auto loaded = co_await std::move(personal);
        co_return loaded;
    }
    auto reading = production::get_project_production_for(*env.app, env.session, *env.client, project.id);
    auto snapshot = co_await std::move(reading);
    if (!snapshot) co_return board_fail(std::move(snapshot.error()));
    co_return BoardSnapshot{std::move(*snapshot)};
}

runtime::Task<Checked<PersonalBoard>> put_personal(const BoardEnv& env, const std::string& project_id,
                                                   std::uint64_t expected_revision, json document) {
    json body{{"project_id", project_id},
              {"request_id", utils::Uuid::v4().to_string()},
              {"expected_revision", expected_revision},
              {"document", std::move(document)}};
    auto sent = space_request(env, project_id, spaces::CreativeSpaceOperation::personal_shots_put, std::move(body));
    auto reply = co_await std::move(sent);
    if (!reply) co_return board_fail(std::move(reply.error()));
    auto parsed = parse_personal(std::move(*reply));
    if (!parsed) co_return board_fail(std::move(parsed.error()));
    if (parsed->revision <= expected_revision) co_return board_fail("The server returned a stale Personal Board revision");
    co_return std::move(*parsed);
}

// ---- vocabulary -------------------------------------------------------------------------

json default_vocabulary() {
    auto options = [](std::initializer_list<std::pair<const char*, const char*>> rows) {
        json list = json::array();
        for (const auto& [id, color] : rows) list.push_back(json{{"id", id}, {"name", nullptr}, {"color", color}});
        return list;
    };
    return json{{"statuses", options({{"not_started", "gray"},
                                      {"ready", "purple"},
                                      {"in_progress", "blue"},
                                      {"pending_review", "yellow"},
                                      {"changes_requested", "red"},
                                      {"on_hold", "default"},
                                      {"complete", "green"}})},
                {"priorities", options({{"low", "gray"}, {"normal", "default"}, {"high", "orange"}, {"urgent", "red"}})},
                {"milestones", json::array()}};
}

json vocabulary(const BoardSnapshot& board) {
    if (board.is_team()) {
        const auto& stored = board.team().state.vocabulary;
        if (!stored) return default_vocabulary();
        auto value = tavik::json::to_value(*stored);
        return value ? std::move(*value) : default_vocabulary();
    }
    const json& document = board.personal().document;
    auto it = document.find("vocabulary");
    return it == document.end() ? default_vocabulary() : *it;
}

Checked<> validate_vocabulary_id(const BoardSnapshot& board, std::string_view key, std::string_view id) {
    const json words = vocabulary(board);
    const json& list = member_or_null(words, std::string(key).c_str());
    if (list.is_array()) {
        for (const auto& option : list) {
            const json& option_id = member_or_null(option, "id");
            if (option_id.is_string() && option_id.get_ref<const std::string&>() == id) return {};
        }
    }
    return board_fail("Project Board " + std::string(key) + " does not contain " + std::string(id));
}

Checked<> validate_vocabulary(const BoardSnapshot& board, std::string_view status, std::string_view priority) {
    if (auto checked = validate_vocabulary_id(board, "statuses", status); !checked) return checked;
    return validate_vocabulary_id(board, "priorities", priority);
}

std::string legacy_status(std::string_view status) {
    if (status == "in_progress") return "ip";
    if (status == "pending_review") return "rev";
    if (status == "changes_requested") return "rtk";
    if (status == "complete") return "apr";
    if (status == "on_hold") return "omt";
    return "wtg";
}

// ---- listing and reading -------------------------------------------------------------------

json personal_card_summary(const json& card) {
    const json& due = member_or_null(card, "due");
    json summary{{"id", member_or_null(card, "id")},
                 {"title", bounded(text_or_empty(member_or_null(card, "code")), 256)},
                 {"descriptionPreview", bounded(text_or_empty(member_or_null(card, "description")), 500)},
                 {"status", member_or_null(card, "productionStatus")},
                 {"priority", member_or_null(card, "priority")},
                 {"dueDate", member_or_null(due, "date")},
                 {"updatedAt", member_or_null(card, "updatedAt")}};
    board_planning::add_fields(summary, board_planning::personal_fields(card));
    return summary;
}

json team_card_summary(const ProductionShot& shot) {
    json summary{{"id", shot.shot_id},
                 {"title", shot.code},
                 {"descriptionPreview", bounded(shot.description, 500)},
                 {"status", shot.status},
                 {"priority", shot.priority},
                 {"dueDate", optional_text(shot.due_target.due_date)},
                 {"updatedAt", shot.updated_at}};
    board_planning::add_fields(summary, board_planning::team_fields(shot));
    return summary;
}

void add_description_chunk(json& card, std::string_view description, std::uint64_t offset, std::uint64_t max) {
    const std::uint64_t length = utils::utf8_length(description);
    const std::uint64_t from = std::min(offset, length);
    const std::size_t start = utils::utf8_offset(description, static_cast<std::size_t>(from));
    const std::string_view rest = description.substr(start);
    const std::uint64_t take = std::min<std::uint64_t>(max, length - from);
    const std::size_t end = utils::utf8_offset(rest, static_cast<std::size_t>(take));
    const std::uint64_t next = from + take;
    card["descriptionChunk"] = std::string(rest.substr(0, end));
    card["descriptionOffset"] = from;
    card["descriptionLength"] = length;
    card["nextDescriptionOffset"] = next < length ? json(next) : json(nullptr);
    card["descriptionTruncated"] = from > 0 || next < length;
}

Checked<json> list_result(const std::string& project_id, const BoardSnapshot& board, const ListBoardArgs& args) {
    if (args.status) {
        if (auto known = validate_vocabulary_id(board, "statuses", *args.status); !known) {
            return board_fail(std::move(known.error()));
        }
    }
    const std::uint64_t page = std::clamp<std::uint64_t>(args.limit, 1, 100);
    // Only the page's summaries are built: the passing cards are counted
    // first, and a summary of a card outside the page would be thrown away.
    std::vector<const json*> personal;
    std::vector<const ProductionShot*> team;
    if (board.is_team()) {
        for (const auto& shot : board.team().state.shots) {
            if (shot.trashed_at) continue;
            if (args.status && shot.status != *args.status) continue;
            team.push_back(&shot);
        }
    } else {
        for (const auto& card : personal_shots(board.personal().document)) {
            const json& trashed = member_or_null(card, "trashedAt");
            if (!trashed.is_null()) continue;
            if (args.status) {
                const json& status = member_or_null(card, "productionStatus");
                if (!status.is_string() || status.get_ref<const std::string&>() != *args.status) continue;
            }
            personal.push_back(&card);
        }
    }
    const std::uint64_t total = board.is_team() ? team.size() : personal.size();
    const std::uint64_t offset = std::min(args.offset, total);
    const std::uint64_t end = std::min(total, offset + page);
    json cards = json::array();
    for (std::uint64_t i = offset; i < end; ++i) {
        cards.push_back(board.is_team() ? team_card_summary(*team[i]) : personal_card_summary(*personal[i]));
    }
    const json next = end < total ? json(end) : json(nullptr);
    return json{{"projectId", project_id},   {"revision", board.revision()}, {"vocabulary", vocabulary(board)},
                {"cards", std::move(cards)}, {"total", total},               {"offset", offset},
                {"nextOffset", next},        {"truncated", offset > 0 || !next.is_null()}};
}

Checked<json> read_result(const std::string& project_id, const BoardSnapshot& board, const ReadBoardCardArgs& args) {
    if (board_trash::card_is_trashed(board, args.card_id)) {
        return board_fail("Board card is in Trash; restore it before reading or updating it");
    }
    const std::uint64_t max = std::clamp<std::uint64_t>(args.description_max_chars, 1, 20000);
    json card;
    if (board.is_team()) {
        const ProductionShot* shot = team_shot(board.team().state, args.card_id);
        if (shot == nullptr || shot->trashed_at) return board_fail("Board card does not exist");
        card = team_card_summary(*shot);
        add_description_chunk(card, shot->description, args.description_offset, max);
        card["fieldRevisions"] = board_planning::public_field_revisions(*shot);
    } else {
        const json* found = personal_card(board.personal().document, args.card_id);
        if (found == nullptr || !member_or_null(*found, "trashedAt").is_null()) {
            return board_fail("Board card does not exist");
        }
        card = personal_card_summary(*found);
        add_description_chunk(card, text_or_empty(member_or_null(*found, "description")), args.description_offset,
                              max);
        card["fieldRevisions"] = json::object();
    }
    json reply = board_media::card_extras(board, args.card_id);
    if (board.is_team()) {
        json versions = board_versions::read(board.team().state, args.card_id, args.versions_offset);
        for (auto& [key, value] : versions.items()) reply[key] = std::move(value);
    }
    reply["projectId"] = project_id;
    reply["revision"] = board.revision();
    reply["card"] = std::move(card);
    return reply;
}

// ---- writing -----------------------------------------------------------------------------------

Checked<json> write_result(const std::string& project_id, const BoardSnapshot& board, std::string_view card_id) {
    json card;
    if (board.is_team()) {
        const ProductionShot* shot = team_shot(board.team().state, card_id);
        if (shot == nullptr) return board_fail("Board card does not exist");
        card = team_card_summary(*shot);
        card["fieldRevisions"] = board_planning::public_field_revisions(*shot);
    } else {
        const json* found = personal_card(board.personal().document, card_id);
        if (found == nullptr) return board_fail("Board card does not exist");
        card = personal_card_summary(*found);
        card["fieldRevisions"] = json::object();
    }
    return json{{"projectId", project_id}, {"revision", board.revision()}, {"card", std::move(card)}};
}

namespace {

std::string trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

bool update_already_applied(const BoardSnapshot& board, const UpdateBoardCardArgs& args) {
    if (board_trash::card_is_trashed(board, args.card_id)) return false;
    std::string code, description, status, priority;
    std::optional<std::string> due;
    json summary;
    if (board.is_team()) {
        const ProductionShot* shot = team_shot(board.team().state, args.card_id);
        if (shot == nullptr) return false;
        summary = team_card_summary(*shot);
        code = shot->code;
        description = shot->description;
        status = shot->status;
        priority = shot->priority;
        due = shot->due_target.due_date;
    } else {
        const json* card = personal_card(board.personal().document, args.card_id);
        if (card == nullptr) return false;
        summary = personal_card_summary(*card);
        code = text_or_empty(member_or_null(*card, "code"));
        description = text_or_empty(member_or_null(*card, "description"));
        status = text_or_empty(member_or_null(*card, "productionStatus"));
        priority = text_or_empty(member_or_null(*card, "priority"));
        const json& date = member_or_null(member_or_null(*card, "due"), "date");
        if (date.is_string()) due = date.get<std::string>();
    }
    if (!board_planning::already_applied(summary, args)) return false;
    if (args.title && trimmed(*args.title) != code) return false;
    if (args.description && *args.description != description) return false;
    if (args.status && *args.status != status) return false;
    if (args.priority && *args.priority != priority) return false;
    if (args.clear_due_date) {
        if (due) return false;
    } else if (args.due_date && due != args.due_date) {
        return false;
    }
    return true;
}

namespace {

runtime::Task<Checked<BoardSnapshot>> team_commit_of(const BoardEnv& env, const ActiveProject& project, json body,
                                                     std::vector<production::ShotEffect> effects) {
    auto committing = production::commit_project_production_for(*env.app, env.session, *env.client, project.id,
                                                                 std::move(body), std::move(effects));
    auto result = co_await std::move(committing);
    if (!result) co_return board_fail(std::move(result.error()));
    co_return BoardSnapshot{std::move(result->snapshot)};
}

runtime::Task<Checked<BoardSnapshot>> personal_write(const BoardEnv& env, const ActiveProject& project,
                                                     std::uint64_t revision, json document) {
    auto writing = put_personal(env, project.id, revision, std::move(document));
    auto written = co_await std::move(writing);
    if (!written) co_return board_fail(std::move(written.error()));
    co_return BoardSnapshot{std::move(*written)};
}

}  // namespace

runtime::Task<Checked<BoardSnapshot>> create(const BoardEnv& env, const ActiveProject& project,
                                             const BoardSnapshot& board, const CreateBoardCardArgs& args,
                                             const std::string& card_id, std::optional<std::string> tool_call_id) {
    if (board.is_team()) {
        production_tracking::ShotCreateInput input;
        input.shot_id = card_id;
        input.code = trimmed(args.title);
        input.description = args.description;
        input.status = args.status;
        input.priority = args.priority;
        input.due_target.due_date = args.due_date;
        auto shot = production_tracking::create_shot_value(std::move(input));
        if (!shot) co_return board_fail(std::move(shot.error()));
        json operation{{"kind", "shot.create"},
                       {"operation_id", operation_id(tool_call_id, "create")},
                       {"shot", std::move(*shot)}};
        json body = production::commit_body(operation_id(tool_call_id, "create-commit"), board.revision(),
                                            std::move(operation));
        auto committing = team_commit_of(env, project, std::move(body), {{card_id, std::nullopt}});
        auto done = co_await std::move(committing);
        co_return done;
    }
    const std::string at = now();
    json card{{"id", card_id},
              {"code", trimmed(args.title)},
              {"status", legacy_status(args.status)},
              {"productionStatus", args.status},
              {"description", args.description},
              {"priority", args.priority},
              {"sequence", nullptr},
              {"startDate", nullptr},
              {"due", {{"date", optional_text(args.due_date)}, {"milestoneId", nullptr}, {"milestoneName", nullptr}}},
              {"reason", nullptr},
              {"notes", json::array()},
              {"createdAt", at},
              {"updatedAt", at}};
    json document = board.personal().document;
    document["shots"].push_back(std::move(card));
    auto writing = personal_write(env, project, board.revision(), std::move(document));
    auto done = co_await std::move(writing);
    co_return done;
}

runtime::Task<Checked<BoardSnapshot>> update(const BoardEnv& env, const ActiveProject& project,
                                             const BoardSnapshot& board, const UpdateBoardCardArgs& args,
                                             std::optional<std::string> tool_call_id) {
    auto current = write_result(project.id, board, args.card_id);
    if (!current) co_return board_fail(std::move(current.error()));
    auto planning = board_planning::patch(current->at("card"), vocabulary(board), args);
    if (!planning) co_return board_fail(std::move(planning.error()));
    if (board.is_team()) {
        json shot_patch = std::move(*planning);
        if (args.title) shot_patch["code"] = trimmed(*args.title);
        if (args.description) shot_patch["description"] = *args.description;
        if (args.status) shot_patch["status"] = *args.status;
        if (args.priority) shot_patch["priority"] = *args.priority;
        std::map<std::string, std::uint64_t> expected;
        for (const auto& [name, revision] : args.expected_field_revisions) {
            const std::string key = name == "title" ? "code" : name == "dueDate" ? "dueTarget" : name;
            expected[key] = revision;
        }
        auto normal = production_tracking::normalize_patch(std::move(shot_patch), std::move(expected));
        if (!normal) co_return board_fail(std::move(normal.error()));
        json operation{{"kind", "shot.update"},
                       {"operation_id", operation_id(tool_call_id, "update")},
                       {"shot_id", args.card_id},
                       {"patch", normal->first},
                       {"expected_field_revisions", normal->second}};
        json body = production::commit_body(operation_id(tool_call_id, "update-commit"), board.revision(),
                                            std::move(operation));
        auto committing = team_commit_of(env, project, std::move(body), {{args.card_id, normal->first}});
        auto done = co_await std::move(committing);
        co_return done;
    }
    json document = board.personal().document;
    json* card = nullptr;
    auto shots = document.find("shots");
    if (shots != document.end() && shots->is_array()) {
        for (auto& entry : *shots) {
            const json& id = member_or_null(entry, "id");
            if (id.is_string() && id.get_ref<const std::string&>() == args.card_id) {
                card = &entry;
                break;
            }
        }
    }
    if (card == nullptr || !card->is_object()) co_return board_fail("Board card does not exist");
    for (auto& [key, value] : planning->items()) {
        if (key == "dueTarget") {
            (*card)["due"] = json{{"date", member_or_null(value, "dueDate")},
                                  {"milestoneId", member_or_null(value, "milestoneId")},
                                  {"milestoneName", member_or_null(value, "milestoneName")}};
        } else {
            (*card)[key] = value;
        }
    }
    if (args.title) (*card)["code"] = trimmed(*args.title);
    if (args.description) (*card)["description"] = *args.description;
    if (args.status) {
        (*card)["status"] = legacy_status(*args.status);
        (*card)["productionStatus"] = *args.status;
    }
    if (args.priority) (*card)["priority"] = *args.priority;
    (*card)["updatedAt"] = now();
    auto writing = personal_write(env, project, board.revision(), std::move(document));
    auto done = co_await std::move(writing);
    co_return done;
}

// ---- the entry ------------------------------------------------------------------------------------

namespace {

runtime::Task<Checked<json>> run_list(const BoardEnv& env, std::string arguments) {
    auto args = parse_args<ListBoardArgs>("list_project_board", arguments);
    if (!args) co_return board_fail(std::move(args.error()));
    auto resolving = active_project(env, args->project_id);
    auto project = co_await std::move(resolving);
    if (!project) co_return board_fail(std::move(project.error()));
    auto loading = load(env, *project);
    auto board = co_await std::move(loading);
    if (!board) co_return board_fail(std::move(board.error()));
    co_return list_result(project->id, *board, *args);
}

runtime::Task<Checked<json>> run_read(const BoardEnv& env, std::string arguments) {
    auto args = parse_args<ReadBoardCardArgs>("read_board_card", arguments);
    if (!args) co_return board_fail(std::move(args.error()));
    auto resolving = active_project(env, args->project_id);
    auto project = co_await std::move(resolving);
    if (!project) co_return board_fail(std::move(project.error()));
    auto loading = load(env, *project);
    auto board = co_await std::move(loading);
    if (!board) co_return board_fail(std::move(board.error()));
    auto reply = read_result(project->id, *board, *args);
    if (!reply) co_return board_fail(std::move(reply.error()));
    (*reply)["vocabulary"] = vocabulary(*board);
    if (board->is_team()) {
        auto paging = board_planning::add_members(*reply, env, project->id, args->members_offset);
        auto members = co_await std::move(paging);
        if (!members) co_return board_fail(std::move(members.error()));
    }
    if (args->look_at.size() > 3) co_return board_fail("lookAt accepts at most 3 ids per read");
    if (args->listen_to.size() > 3) co_return board_fail("listenTo accepts at most 3 ids per read");
    if (!args->look_at.empty()) {
        auto looking = board_media::look(*reply, env, project->id, args->look_at, *args);
        auto looked = co_await std::move(looking);
        if (!looked) co_return board_fail(std::move(looked.error()));
    }
    if (!args->listen_to.empty()) {
        auto listening = board_media::listen(*reply, env, project->id, args->card_id, args->listen_to);
        auto listened = co_await std::move(listening);
        if (!listened) co_return board_fail(std::move(listened.error()));
    }
    co_return std::move(*reply);
}

runtime::Task<Checked<json>> run_create(const BoardEnv& env, std::string arguments,
                                        std::optional<std::string> tool_call_id) {
    auto args = parse_args<CreateBoardCardArgs>("create_board_card", arguments);
    if (!args) co_return board_fail(std::move(args.error()));
    auto resolving = active_project(env, args->project_id);
    auto project = co_await std::move(resolving);
    if (!project) co_return board_fail(std::move(project.error()));
    if (auto valid = board_validate::validate_create(*args); !valid) co_return board_fail(std::move(valid.error()));
    auto loading = load(env, *project);
    auto board = co_await std::move(loading);
    if (!board) co_return board_fail(std::move(board.error()));
    if (auto words = validate_vocabulary(*board, args->status, args->priority); !words) {
        co_return board_fail(std::move(words.error()));
    }
    const std::string card_id = stable_card_id(tool_call_id);
    if (card_exists(*board, card_id)) co_return write_result(project->id, *board, card_id);
    auto creating = create(env, *project, *board, *args, card_id, tool_call_id);
    auto written = co_await std::move(creating);
    if (!written) co_return board_fail(std::move(written.error()));
    emit_changed(env, project->id);
    co_return write_result(project->id, *written, card_id);
}

runtime::Task<Checked<json>> run_update(const BoardEnv& env, std::string arguments,
                                        std::optional<std::string> tool_call_id) {
    auto args = parse_args<UpdateBoardCardArgs>("update_board_card", arguments);
    if (!args) co_return board_fail(std::move(args.error()));
    auto resolving = active_project(env, args->project_id);
    auto project = co_await std::move(resolving);
    if (!project) co_return board_fail(std::move(project.error()));
    if (auto valid = board_validate::validate_update(*args); !valid) co_return board_fail(std::move(valid.error()));
    auto loading = load(env, *project);
    auto board = co_await std::move(loading);
    if (!board) co_return board_fail(std::move(board.error()));
    if (auto active = board_trash::ensure_card_active(*board, args->card_id); !active) {
        co_return board_fail(std::move(active.error()));
    }
    if (board->revision() != args->expected_revision) {
        if (update_already_applied(*board, *args)) co_return write_result(project->id, *board, args->card_id);
        co_return board_fail("Project Board changed; read the card again before updating it");
    }
    Checked<> words;
    if (args->status && args->priority) {
        words = validate_vocabulary(*board, *args->status, *args->priority);
    } else if (args->status) {
        words = validate_vocabulary_id(*board, "statuses", *args->status);
    } else if (args->priority) {
        words = validate_vocabulary_id(*board, "priorities", *args->priority);
    }
    if (!words) co_return board_fail(std::move(words.error()));
    auto updating = update(env, *project, *board, *args, tool_call_id);
    auto written = co_await std::move(updating);
    if (!written) co_return board_fail(std::move(written.error()));
    emit_changed(env, project->id);
    co_return write_result(project->id, *written, args->card_id);
}

runtime::Task<Checked<json>> run_tool(const BoardEnv& env, const std::string& tool, std::string arguments,
                                      std::optional<std::string> tool_call_id) {
    if (tool == "list_project_board") {
        auto running = run_list(env, std::move(arguments));
        auto done = co_await std::move(running);
        co_return done;
    }
    if (tool == "read_board_card") {
        auto running = run_read(env, std::move(arguments));
        auto done = co_await std::move(running);
        co_return done;
    }
    if (tool == "create_board_card") {
        auto running = run_create(env, std::move(arguments), std::move(tool_call_id));
        auto done = co_await std::move(running);
        co_return done;
    }
    auto running = run_update(env, std::move(arguments), std::move(tool_call_id));
    auto done = co_await std::move(running);
    co_return done;
}

}  // namespace

runtime::Task<Checked<std::string>> execute(BoardEnv env, std::string tool, std::string arguments,
                                            std::optional<std::string> tool_call_id) {
    if (std::find(std::begin(kToolNames), std::end(kToolNames), tool) == std::end(kToolNames)) {
        co_return board_fail("unknown Project Board tool: " + tool);
    }
    if (!env.client || !env.state || !env.session || env.app == nullptr) {
        co_return board_fail("the product server client is not available");
    }
    if (tool == "add_board_comment") {
        auto commenting = board_comment::execute(std::move(env), std::move(arguments), std::move(tool_call_id));
        auto done = co_await std::move(commenting);
        co_return done;
    }
    if (tool == "manage_board_result") {
        auto managing = board_result_manage::execute(std::move(env), std::move(arguments), std::move(tool_call_id));
        auto done = co_await std::move(managing);
        co_return done;
    }
    if (tool == "add_board_result") {
        auto adding = board_result::execute(std::move(env), std::move(arguments), std::move(tool_call_id));
        auto done = co_await std::move(adding);
        co_return done;
    }
    if (tool == "read_board_feedback") {
        auto reading = board_feedback_manage::read(std::move(env), std::move(arguments));
        auto done = co_await std::move(reading);
        co_return done;
    }
    if (tool == "manage_board_feedback") {
        auto managing = board_feedback_manage::execute(std::move(env), std::move(arguments), std::move(tool_call_id));
        auto done = co_await std::move(managing);
        co_return done;
    }
    auto running = run_tool(env, tool, std::move(arguments), std::move(tool_call_id));
    auto reply = co_await std::move(running);
    if (!reply) co_return board_fail(std::move(reply.error()));
    co_return serialize(*reply);
}

}  // namespace tavik::commands::agent_tools::board

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::board::ListBoardArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::board::ReadBoardCardArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::board::CreateBoardCardArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::board::UpdateBoardCardArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::board::AddBoardCommentArgs);
