#include "agent/tools/changes.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <optional>
#include <utility>

#include "agent/tools/change_verify.hpp"
#include "agent/tools/execute.hpp"
#include "agent/tools/picture_change.hpp"
#include "agent/tools/project_files.hpp"
#include "agent/tools/registry.hpp"
#include "agent/tools/tools.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/value.hpp"

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::changes::ChangeOp>
    : tavik::json::Record<tavik::commands::agent_tools::changes::ChangeOp, "ChangeOp"> {
    using C = tavik::commands::agent_tools::changes::ChangeOp;
    static constexpr auto fields = std::tuple{
        field<"op">(&C::op),
        field<"args">(&C::args).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::changes::ApplyChangesRequest>
    : tavik::json::Record<tavik::commands::agent_tools::changes::ApplyChangesRequest, "ApplyChangesRequest"> {
    using R = tavik::commands::agent_tools::changes::ApplyChangesRequest;
    static constexpr auto fields = std::tuple{
        field<"title">(&R::title),
        field<"changes">(&R::changes),
        field<"allow_partial">(&R::allow_partial).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::changes::ChangeReceipt>
    : tavik::json::Record<tavik::commands::agent_tools::changes::ChangeReceipt, "ChangeReceipt"> {
    using R = tavik::commands::agent_tools::changes::ChangeReceipt;
    static constexpr auto fields = std::tuple{
        field<"index">(&R::index),   field<"op">(&R::op),         field<"ok">(&R::ok),
        field<"verified">(&R::verified), field<"detail">(&R::detail), field<"error">(&R::error),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::changes::ApplyChangesResult>
    : tavik::json::Record<tavik::commands::agent_tools::changes::ApplyChangesResult, "ApplyChangesResult"> {
    using R = tavik::commands::agent_tools::changes::ApplyChangesResult;
    static constexpr auto fields = std::tuple{
        field<"ok">(&R::ok),
        field<"title">(&R::title),
        field<"applied">(&R::applied),
        field<"verified">(&R::verified),
        field<"unverified">(&R::unverified),
        field<"failed">(&R::failed),
        field<"rolled_back">(&R::rolled_back),
        field<"undo_label">(&R::undo_label),
        field<"undo_available">(&R::undo_available).skip_if_absent(),
        field<"revision_before">(&R::revision_before),
        field<"revision_after">(&R::revision_after),
        field<"project_changed">(&R::project_changed),
        field<"media_changed">(&R::media_changed),
        field<"receipts">(&R::receipts),
    };
};

namespace tavik::commands::agent_tools::changes {

namespace {

using state::app::AppState;

constexpr std::array<std::string_view, 4> kChangeFileOps = {"edit_project_file", "mutate_project_sqlite",
                                                      "create_project_file", "delete_project_file"};
constexpr std::array<std::string_view, 5> kChangeMediaBinOps = {"rename_media_item", "move_media_folders",
                                                          "create_media_folder", "rename_media_folder",
                                                          "move_media_to_folder"};
constexpr std::string_view kChangeSkipped = "skipped: an earlier operation failed";

bool is_change_file_op(std::string_view op) {
    return std::find(kChangeFileOps.begin(), kChangeFileOps.end(), op) != kChangeFileOps.end();
}

TavikError change_list_rejected(std::string text) { return TavikError(error_kind::AgentToolRejected{std::move(text)}); }

std::string change_single_op_label(std::string_view op) {
    if (op == "edit_project_file") return "Edit Text File";
    if (op == "delete_project_file") return "Delete Media";
    if (op == "create_project_file") return "Created File (use Project Trash to remove)";
    return "SQLite Transaction (no editor Undo)";
}

std::string change_args_text(const nlohmann::json& args) {
    return args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<Result<ApplyChangesResult>> apply_single_operation(platform::AppHandle& app,
                                                                 std::shared_ptr<AppState> state,
                                                                 ApplyChangesRequest request) {
    const ChangeOp& change = request.changes.front();
    ApplyChangesResult result;
    result.title = request.title;
    result.undo_label = change_single_op_label(change.op);
    auto revising = change_verify::current_revision(*state);
    result.revision_before = co_await std::move(revising);

    std::optional<picture_change::Before> before;
    if (change.op == "edit_project_file") {
        auto preparing = picture_change::before_edit(*state, change.args);
        before = co_await std::move(preparing);
    }
    auto running = execute_tool(change.op, change_args_text(change.args), app, state, true);
    ToolOutcome outcome = co_await std::move(running);
    if (before && !outcome.is_error) {
        auto reporting = picture_change::report(*state, std::move(*before));
        std::optional<nlohmann::json> picture = co_await std::move(reporting);
        if (picture) outcome.result = project_file_changes::with_picture(outcome.result, *picture);
    }
    auto revising_after = change_verify::current_revision(*state);
    result.revision_after = co_await std::move(revising_after);

    const bool ok = !outcome.is_error;
    ChangeReceipt receipt;
    receipt.index = 0;
    receipt.op = change.op;
    receipt.ok = ok;
    if (ok) {
        receipt.detail = outcome.result;
    } else {
        receipt.error = outcome.result;
    }
    result.receipts.push_back(std::move(receipt));
    result.ok = ok;
    result.applied = ok ? 1 : 0;
    result.unverified = ok ? 1 : 0;
    result.failed = ok ? 0 : 1;
    result.undo_available = ok && (change.op == "edit_project_file" || change.op == "delete_project_file");
    result.project_changed = result.revision_before != result.revision_after;
    result.media_changed = ok && (change.op == "create_project_file" || change.op == "delete_project_file");
    co_return result;
}

// Opens the list's level of the undo group and returns the group's place.
runtime::Task<state::UndoMark> open_change_list_group(AppState& state, std::string label) {
    sequence::HistoryLock locks = co_await sequence::HistoryLock::take(state);
    state::UndoStack& history = locks.history();
    history.begin_sequence_group(std::move(label), std::nullopt);
    co_return history.mark().value_or(state::UndoMark{});
}

runtime::Task<change_verify::ClipSpans> change_spans_now(AppState& state) {
    auto held = co_await state.project.project.read();
    co_return change_verify::clip_spans(*held);
}

runtime::Task<std::optional<change_verify::Check>> change_check_now(AppState& state, std::string op,
                                                                     nlohmann::json args,
                                                                     change_verify::ClipSpans before) {
    auto held = co_await state.project.project.read();
    co_return change_verify::verify_op(op, args, before, *held);
}

runtime::Task<Result<ApplyChangesResult>> apply_batch(platform::AppHandle& app, std::shared_ptr<AppState> state,
                                                      ApplyChangesRequest request, BetweenOperations between) {
    ApplyChangesResult result;
    result.title = request.title;
    result.undo_label = fmt::format("AI Edit: {}", request.title);

    auto snapshotting = change_verify::snapshot(*state);
    change_verify::Snapshot snapshot = co_await std::move(snapshotting);
    result.revision_before = snapshot.revision;
    auto opening = open_change_list_group(*state, result.undo_label);
    const state::UndoMark opened = co_await std::move(opening);
    change_verify::RollbackMark mark;
    mark.at = opened;
    mark.steps.emplace();

    FolderMemory folders;
    bool stop = false;
    std::uint64_t failed_checks = 0;
    for (std::size_t index = 0; index < request.changes.size(); ++index) {
        const ChangeOp& change = request.changes[index];
        ChangeReceipt receipt;
        receipt.index = index;
        receipt.op = change.op;
        if (stop) {
            receipt.error = std::string(kChangeSkipped);
            result.receipts.push_back(std::move(receipt));
            continue;
        }
        if (between) {
            runtime::Task<void> waiting = between(index);
            co_await std::move(waiting);
        }
        nlohmann::json args = change.args;
        resolve_folder_name(args, folders);
        auto spanning = change_spans_now(*state);
        change_verify::ClipSpans spans_before = co_await std::move(spanning);
        auto bounding = change_verify::step_boundary(*state);
        change_verify::OwnStep step;
        step.before = co_await std::move(bounding);
        change_verify::StepLog logged;
        std::optional<change_verify::StepLogScope> logging;
        logging.emplace(*state, logged);
        auto running = execute_tool(change.op, change_args_text(args), app, state, true);
        ToolOutcome outcome = co_await std::move(running);
        logging.reset();
        auto bounding_after = change_verify::step_boundary(*state);
        step.after = co_await std::move(bounding_after);
        if (!outcome.is_error && !logged.steps.empty()) {
            // The operation's own transactions, their boundaries read under
            // their locks: a page edit that took the lock just before or
            // after one of them stays outside the list's steps.
            for (change_verify::OwnStep& own : logged.steps) mark.steps->push_back(std::move(own));
        } else {
            // Nothing recorded under its locks (a media-bin or file
            // operation, or a refusal): the boundaries around the call.
            mark.steps->push_back(std::move(step));
        }

        if (outcome.is_error) {
            ++result.failed;
            receipt.error = std::move(outcome.result);
            if (!request.allow_partial) stop = true;
            result.receipts.push_back(std::move(receipt));
            continue;
        }
        remember_created_folder(change.op, outcome.result, folders);
        auto checking = change_check_now(*state, change.op, args, std::move(spans_before));
        std::optional<change_verify::Check> check = co_await std::move(checking);
        receipt.ok = true;
        if (!check) {
            ++result.unverified;
            receipt.detail = std::move(outcome.result);
        } else {
            if (check->verified) {
                ++result.verified;
            } else {
                ++failed_checks;
            }
            receipt.verified = check->verified;
            receipt.detail = std::move(check->detail);
        }
        result.receipts.push_back(std::move(receipt));
    }
    result.applied = static_cast<std::uint64_t>(
        std::count_if(result.receipts.begin(), result.receipts.end(), [](const ChangeReceipt& r) { return r.ok; }));

    if (stop) {
        const bool had_applied = result.applied > 0;
        auto rolling =
            change_verify::rollback(&app, state, std::move(mark), snapshot.writes, std::move(snapshot.state));
        Result<void> rolled = co_await std::move(rolling);
        co_await tools::end_undo_group(*state);
        if (!rolled) co_return std::unexpected(std::move(rolled.error()));
        auto revising = change_verify::current_revision(*state);
        result.revision_after = co_await std::move(revising);
        for (ChangeReceipt& receipt : result.receipts) {
            receipt.ok = false;
            if (!receipt.error) receipt.error = std::string("rolled back");
        }
        result.ok = false;
        result.applied = 0;
        result.verified = 0;
        result.unverified = 0;
        result.rolled_back = true;
        result.project_changed = result.revision_after != result.revision_before;
        result.media_changed = had_applied;
        co_return result;
    }

    co_await tools::end_undo_group(*state);
    auto revising = change_verify::current_revision(*state);
    result.revision_after = co_await std::move(revising);
    const bool same = result.revision_after == result.revision_before;
    for (ChangeReceipt& receipt : result.receipts) {
        if (receipt.ok && !receipt.verified) {
            receipt.detail = same ? "revision unchanged" : "revision changed (no per-op check)";
        }
    }
    result.ok = result.failed == 0 && failed_checks == 0;
    result.project_changed = !same;
    result.media_changed = std::any_of(request.changes.begin(), request.changes.end(), [](const ChangeOp& c) {
        return std::find(kChangeMediaBinOps.begin(), kChangeMediaBinOps.end(), c.op) != kChangeMediaBinOps.end();
    });
    co_return result;
}

}  // namespace

Result<ApplyChangesRequest> read_request(const nlohmann::json& value) {
    auto request = json::from_value<ApplyChangesRequest>(value);
    if (!request) return std::unexpected(TavikError::serialization(request.error().to_string()));
    return std::move(*request);
}

nlohmann::json result_json(const ApplyChangesResult& result) {
    auto value = json::to_value(result);
    return value ? std::move(*value) : nlohmann::json(nullptr);
}

Result<void> validate(const ApplyChangesRequest& request) {
    const auto& changes = request.changes;
    if (changes.size() >= 2 &&
        std::any_of(changes.begin(), changes.end(), [](const ChangeOp& c) { return is_change_file_op(c.op); })) {
        return std::unexpected(change_list_rejected(
            "file and SQLite operations need separate single-operation proposals; a SQLite transaction carries "
            "its changes inside mutate_project_sqlite"));
    }
    if (changes.empty()) return std::unexpected(change_list_rejected("propose_changes batch is empty"));
    if (changes.size() > kMaxChangeOps) {
        return std::unexpected(change_list_rejected(
            fmt::format("propose_changes batch too large: {} ops (max {})", changes.size(), kMaxChangeOps)));
    }
    const AgentToolRegistry& registry = AgentToolRegistry::global();
    for (const ChangeOp& change : changes) {
        if (!registry.get(change.op)) {
            return std::unexpected(change_list_rejected(fmt::format("unknown operation in batch: {}", change.op)));
        }
    }
    return {};
}

void resolve_folder_name(nlohmann::json& args, const FolderMemory& memory) {
    if (memory.empty() || !args.is_object()) return;
    const auto name = args.find("target_folder_name");
    if (name == args.end() || !name->is_string()) return;
    if (const auto id = args.find("target_folder_id"); id != args.end() && id->is_string()) return;
    const auto found = memory.find(name->get_ref<const std::string&>());
    if (found == memory.end()) return;
    args["target_folder_id"] = found->second;
}

void remember_created_folder(std::string_view op, std::string_view result_text, FolderMemory& memory) {
    if (op != "create_media_folder") return;
    const nlohmann::json result = nlohmann::json::parse(result_text, nullptr, false);
    if (!result.is_object()) return;
    const auto name = result.find("name");
    const auto id = result.find("folder_id");
    if (name == result.end() || id == result.end() || !name->is_string() || !id->is_string()) return;
    memory.insert_or_assign(name->get<std::string>(), id->get<std::string>());
}

runtime::Task<Result<ApplyChangesResult>> apply_changes(platform::AppHandle& app, std::shared_ptr<AppState> state,
                                                        ApplyChangesRequest request, BetweenOperations between) {
    if (auto valid = validate(request); !valid) co_return std::unexpected(std::move(valid.error()));
    if (request.changes.size() == 1 && is_change_file_op(request.changes.front().op)) {
        auto running = apply_single_operation(app, std::move(state), std::move(request));
        co_return co_await std::move(running);
    }
    auto running = apply_batch(app, std::move(state), std::move(request), std::move(between));
    co_return co_await std::move(running);
}

runtime::Task<Result<nlohmann::json>> apply_changes_value(platform::AppHandle& app, std::shared_ptr<AppState> state,
                                                          nlohmann::json request) {
    auto read = read_request(request);
    if (!read) co_return std::unexpected(std::move(read.error()));
    auto applying = apply_changes(app, std::move(state), std::move(*read));
    auto applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    co_return result_json(*applied);
}

}  // namespace tavik::commands::agent_tools::changes
