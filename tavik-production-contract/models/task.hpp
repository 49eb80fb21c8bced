#pragma once
// A task: one piece of work on one shot, with its step, working status,
// optional assignee and due date, and the revisions its fields are edited
// against. Whether its shot exists and its texts are acceptable is decided
// by the document check, not by the reader.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "utils/json/json.hpp"

namespace tavik::production_contract {

// Separate from the version review states, though `changes_requested` is
// spelled the same in both.
enum class TaskStatus { not_started, ready, in_progress, pending_review, changes_requested, on_hold, complete };

struct ProductionTask {
    std::string task_id;
    std::string shot_id;
    std::string name;
    std::string description;
    std::string step;
    TaskStatus status = TaskStatus::not_started;
    std::optional<std::string> assignee_user_id;
    std::optional<std::string> due_date;
    std::uint64_t entity_revision = 0;
    std::map<std::string, std::uint64_t> field_revisions;
    std::string created_by_user_id;
    std::string created_at;
    std::string updated_at;
    bool operator==(const ProductionTask&) const = default;
};

}  // namespace tavik::production_contract

template <>
struct tavik::json::Codec<tavik::production_contract::TaskStatus>
    : tavik::json::Enum<tavik::production_contract::TaskStatus, "TaskStatus",
                        tavik::json::identifier_expected> {
    using E = tavik::production_contract::TaskStatus;
    static constexpr auto variants = names<E>({{E::not_started, "not_started"},
                                               {E::ready, "ready"},
                                               {E::in_progress, "in_progress"},
                                               {E::pending_review, "pending_review"},
                                               {E::changes_requested, "changes_requested"},
                                               {E::on_hold, "on_hold"},
                                               {E::complete, "complete"}});
};

template <>
struct tavik::json::Codec<tavik::production_contract::ProductionTask>
    : tavik::json::Record<tavik::production_contract::ProductionTask, "ProductionTask", tavik::json::strict> {
    using R = tavik::production_contract::ProductionTask;
    static constexpr auto fields = std::tuple{
        field<"task_id">(&R::task_id),
        field<"shot_id">(&R::shot_id),
        field<"name">(&R::name),
        field<"description">(&R::description).with_default(),
        field<"step">(&R::step),
        field<"status">(&R::status),
        field<"assignee_user_id">(&R::assignee_user_id),
        field<"due_date">(&R::due_date),
        field<"entity_revision">(&R::entity_revision),
        field<"field_revisions">(&R::field_revisions),
        field<"created_by_user_id">(&R::created_by_user_id),
        field<"created_at">(&R::created_at),
        field<"updated_at">(&R::updated_at),
    };
};

// Compiled once, in task.cpp.
TAVIK_JSON_EXTERN(tavik::production_contract::ProductionTask);
