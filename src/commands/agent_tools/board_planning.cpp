#include "commands/agent_tools/board.hpp"

#include <algorithm>

#include "server/project_lookups.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::board_planning {

using nlohmann::json;

namespace {

const json kPlanningNull = nullptr;

const json& planning_member(const json& object, const char* key) {
    if (!object.is_object()) return kPlanningNull;
    auto it = object.find(key);
    return it == object.end() ? kPlanningNull : *it;
}

bool has_member(const json& object, const char* key) { return object.is_object() && object.contains(key); }

std::unexpected<std::string> planning_fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

json personal_fields(const json& card) {
    const json& due = planning_member(card, "due");
    json assignment = has_member(card, "assignment") ? card.at("assignment")
                                                     : json{{"mode", "direct"}, {"assignees", json::array()}};
    return json{{"startDate", planning_member(card, "startDate")},
                {"milestoneId", planning_member(due, "milestoneId")},
                {"milestoneName", planning_member(due, "milestoneName")},
                {"assignment", std::move(assignment)}};
}

json team_fields(const board::ProductionShot& shot) {
    json assignees = json::array();
    for (const auto& person : shot.assignment.assignees) {
        assignees.push_back(json{{"userId", person.user_id},
                                 {"role", person.role == production_contract::ShotAssigneeRole::helper ? "helper"
                                                                                                       : "primary"}});
    }
    auto text = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
    return json{{"startDate", text(shot.start_date)},
                {"milestoneId", text(shot.due_target.milestone_id)},
                {"milestoneName", text(shot.due_target.milestone_name)},
                {"assignment",
                 {{"mode", shot.assignment.mode == production_contract::ShotAssignmentMode::open_pool ? "open_pool"
                                                                                                      : "direct"},
                  {"assignees", std::move(assignees)}}}};
}

void add_fields(json& summary, const json& fields) {
    if (!summary.is_object() || !fields.is_object()) return;
    for (const auto& [key, value] : fields.items()) summary[key] = value;
}

json public_field_revisions(const board::ProductionShot& shot) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"code", "title"},
        {"status", "status"},
        {"priority", "priority"},
        {"due_target", "dueDate"},
        {"start_date", "startDate"},
        {"assignment", "assignment"},
        {"description", "description"},
        {"representative_version_id", "representativeVersionId"},
    };
    json out = json::object();
    for (const auto& [field, revision] : shot.field_revisions) {
        for (const auto& [contract, name] : kNames) {
            if (field == contract) out[std::string(name)] = revision;
        }
    }
    return out;
}

json assignment_json(const production_tracking::ShotAssignmentRequest& assignment) {
    auto value = tavik::json::to_value(assignment);
    return value ? std::move(*value) : json(nullptr);
}

board::Checked<> validate(const board::UpdateBoardCardArgs& args) {
    if (args.start_date && args.clear_start_date) {
        return planning_fail("startDate cannot be set and cleared in the same call");
    }
    if (args.milestone_id && args.clear_milestone) {
        return planning_fail("milestoneId cannot be set and cleared in the same call");
    }
    if (args.start_date && !board::is_calendar_date(*args.start_date)) return planning_fail("startDate must be YYYY-MM-DD");
    if (!args.assignment) return {};
    if (args.assignment->assignees.size() > 100) return planning_fail("Assignment contains too many people");
    auto normal = production_tracking::normalize_patch(json{{"assignment", assignment_json(*args.assignment)}},
                                                       {{"assignment", 1}});
    if (!normal) return planning_fail(std::move(normal.error()));
    return {};
}

board::Checked<json> patch(const json& current, const json& vocabulary, const board::UpdateBoardCardArgs& args) {
    json out = json::object();
    bool dates_changed = args.start_date || args.clear_start_date;
    if (args.start_date) out["startDate"] = *args.start_date;
    if (args.clear_start_date) out["startDate"] = nullptr;
    if (args.assignment) out["assignment"] = assignment_json(*args.assignment);
    if (args.milestone_id || args.clear_milestone || args.due_date || args.clear_due_date) {
        json due{{"dueDate", planning_member(current, "dueDate")},
                 {"milestoneId", planning_member(current, "milestoneId")},
                 {"milestoneName", planning_member(current, "milestoneName")}};
        if (args.due_date) due["dueDate"] = *args.due_date;
        if (args.clear_due_date) due["dueDate"] = nullptr;
        if (args.due_date || args.clear_due_date) dates_changed = true;
        if (args.milestone_id) {
            const json* option = nullptr;
            const json& list = planning_member(vocabulary, "milestones");
            if (list.is_array()) {
                for (const auto& entry : list) {
                    const json& id = planning_member(entry, "id");
                    if (id.is_string() && id.get_ref<const std::string&>() == *args.milestone_id) {
                        option = &entry;
                        break;
                    }
                }
            }
            if (option == nullptr) return planning_fail("Choose milestoneId from the Project Board vocabulary");
            due["milestoneId"] = *args.milestone_id;
            due["milestoneName"] = planning_member(*option, "name");
        } else if (args.clear_milestone) {
            due["milestoneId"] = nullptr;
            due["milestoneName"] = nullptr;
        }
        out["dueTarget"] = std::move(due);
    }
    if (dates_changed) {
        const json& start = out.contains("startDate") ? out.at("startDate") : planning_member(current, "startDate");
        const json& due = out.contains("dueTarget") ? out.at("dueTarget").at("dueDate")
                                                    : planning_member(current, "dueDate");
        if (start.is_string() && due.is_string() &&
            start.get_ref<const std::string&>() > due.get_ref<const std::string&>()) {
            return planning_fail("Start date must not be after the due date");
        }
    }
    return out;
}

bool already_applied(const json& summary, const board::UpdateBoardCardArgs& args) {
    const json& start = planning_member(summary, "startDate");
    const json& milestone = planning_member(summary, "milestoneId");
    if (args.start_date && !(start.is_string() && start.get_ref<const std::string&>() == *args.start_date)) return false;
    if (args.clear_start_date && !start.is_null()) return false;
    if (args.milestone_id &&
        !(milestone.is_string() && milestone.get_ref<const std::string&>() == *args.milestone_id)) {
        return false;
    }
    if (args.clear_milestone && !milestone.is_null()) return false;
    if (args.assignment && planning_member(summary, "assignment") != assignment_json(*args.assignment)) return false;
    return true;
}

board::Checked<> add_member_page(json& reply, const json& roster, std::uint64_t members_offset) {
    const json& members = planning_member(roster, "members");
    if (!members.is_array()) return planning_fail("Invalid project roster");
    const std::uint64_t count = members.size();
    const std::uint64_t start = std::min(members_offset, count);
    const std::uint64_t end = std::min(start + 100, count);
    json page = json::array();
    for (std::uint64_t i = start; i < end; ++i) {
        const json& member = members[i];
        const json& name = planning_member(member, "name");
        page.push_back(json{{"user", planning_member(member, "user_id")},
                            {"name", board::bounded(name.is_string() ? name.get_ref<const std::string&>() : "", 256)},
                            {"access", planning_member(member, "project_access")}});
    }
    reply["projectMembers"] = std::move(page);
    reply["nextMembersOffset"] = end < count ? json(end) : json(nullptr);
    return {};
}

runtime::Task<board::Checked<>> add_members(json& reply, const board::BoardEnv& env, std::string project_id,
                                            std::uint64_t members_offset) {
    auto asking = server::project_lookups::list_project_members(*env.client, std::move(project_id));
    auto roster = co_await std::move(asking);
    if (!roster) co_return planning_fail(roster.error().to_string());
    co_return add_member_page(reply, *roster, members_offset);
}

}  // namespace tavik::commands::agent_tools::board_planning
