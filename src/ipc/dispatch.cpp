#include "ipc/dispatch.hpp"

#include <exception>
#include <memory>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ipc/pending_editor_activation.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/command_table.hpp"
#include "ipc/front_window.hpp"
#include "utils/log.hpp"

namespace tavik::ipc {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::ipc::dispatch";

using Body = std::variant<SyncHandler, AsyncHandler>;

// A command whose subsystem has not registered its body yet.
AnswerError not_built(const CommandEntry& entry) {
    return error_failure(TavikError::internal(fmt::format(
        "command `{}` is not available yet: {} is not built", entry.name, entry.owner)));
}

// A body that throws must still answer; exceptions stop here.
AnswerError thrown(const CommandEntry& entry, std::exception_ptr error) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    log::error(kLogTarget, "command failed with an exception",
               {{"command", std::string(entry.name)}, {"error", what}});
    return error_failure(
        TavikError::internal(fmt::format("command `{}` failed: {}", entry.name, what)));
}

runtime::Task<void> run_async(std::shared_ptr<const Body> body, const CommandEntry* entry,
                              IpcCall call) {
    Answer answer = AnswerJson{"null"};
    try {
        answer = co_await std::get<AsyncHandler>(*body)(call);
    } catch (...) {
        answer = thrown(*entry, std::current_exception());
    }
    call.reply.answer(std::move(answer));
}

// The two commands the handler runs by itself.

Answer take_pending_editor_window_activation(const IpcCall&) {
    auto pending = app_editor_activation::take_pending_editor_window_activation();
    if (!pending) {
        return null_answer();
    }
    return AnswerJson{app_editor_activation::to_json_text(*pending)};
}

Answer request_failed_editor_window_activation_recovery(const IpcCall& call) {
    auto app = app_arg(call, "app");
    if (!app) return message_failure(app.error().message);
    auto activation_id = json_arg<std::string>(call, "activationId");
    if (!activation_id) return message_failure(activation_id.error().message);
    auto error = json_arg<std::string>(call, "error");
    if (!error) return message_failure(error.error().message);
    return to_answer(app_editor_activation::request_failed_editor_window_activation_recovery(
        **app, *activation_id, *error));
}

}  // namespace

struct CommandDispatcher::Slots {
    std::vector<std::shared_ptr<const Body>> bodies =
        std::vector<std::shared_ptr<const Body>>(compiled_commands().size());

    Result<void> fill(std::string_view name, Body body) {
        const CommandEntry* entry = find_command(name);
        if (entry == nullptr) {
            return std::unexpected(TavikError::internal(
                fmt::format("cannot register `{}`: no compiled command has that name", name)));
        }
        const bool is_sync = std::holds_alternative<SyncHandler>(body);
        if (is_sync != (entry->mode == CommandMode::sync)) {
            return std::unexpected(TavikError::internal(
                fmt::format("cannot register `{}`: the command is {}", name,
                            is_sync ? "asynchronous" : "synchronous")));
        }
        const bool empty = std::visit([](const auto& f) { return !f; }, body);
        if (empty) {
            return std::unexpected(
                TavikError::internal(fmt::format("cannot register `{}`: no body given", name)));
        }
        auto& slot = bodies[command_index(*entry)];
        if (slot) {
            return std::unexpected(TavikError::internal(
                fmt::format("cannot register `{}`: it already has a body", name)));
        }
        slot = std::make_shared<const Body>(std::move(body));
        return {};
    }
};

struct SlotAccess {
    static CommandDispatcher::Slots& of(CommandDispatcher& d) { return *d.slots_; }
};

CommandDispatcher::CommandDispatcher() : slots_(std::make_unique<Slots>()) {
    // Both names are compiled synchronous commands; failing here is a broken list.
    auto a = slots_->fill("take_pending_editor_window_activation",
                          SyncHandler(&take_pending_editor_window_activation));
    auto b = slots_->fill("request_failed_editor_window_activation_recovery",
                          SyncHandler(&request_failed_editor_window_activation_recovery));
    if (!a || !b) {
        log::error(kLogTarget, "the handler's own commands are missing from the command table");
        std::terminate();
    }
}

CommandDispatcher::~CommandDispatcher() = default;

Result<void> CommandDispatcher::register_handler(std::string_view name, SyncHandler handler) {
    return slots_->fill(name, std::move(handler));
}

bool CommandDispatcher::invoke(IpcCall&& call) const {
    if (is_background_preview_call(call)) {
        IpcCall taken = std::move(call);
        taken.reply.answer(message_failure(kFrontWindowRefusal));
        return true;
    }
    const CommandEntry* entry = find_command(call.command);
    if (entry == nullptr) {
        return false;  // the call stays with the caller, unanswered
    }
    std::shared_ptr<const Body> body = slots_->bodies[command_index(*entry)];
    IpcCall taken = std::move(call);
    if (!body) {
        taken.reply.answer(not_built(*entry));
        return true;
    }
    if (entry->mode == CommandMode::sync) {
        Answer answer = AnswerJson{"null"};
        try {
            answer = std::get<SyncHandler>(*body)(taken);
        } catch (...) {
            answer = thrown(*entry, std::current_exception());
        }
        taken.reply.answer(std::move(answer));
        return true;
    }
    runtime::spawn(run_async(std::move(body), entry, std::move(taken)));
    return true;
}

CommandDispatcher& dispatcher() {
    static CommandDispatcher instance;
    return instance;
}

bool invoke(IpcCall&& call) {
    return dispatcher().invoke(std::move(call));
}

void handle_call(IpcCall call) {
    if (!invoke(std::move(call))) {
        call.reply.answer(command_not_found(call.command));
    }
}

AnswerError command_not_found(std::string_view name) {
    return message_failure(fmt::format("Command {} not found", name));
}

Result<void> register_handler(std::string_view name, SyncHandler handler) {
    return dispatcher().register_handler(name, std::move(handler));
}

Result<void> register_async_handler(CommandDispatcher& d, std::string_view name,
                                    AsyncHandler handler) {
    return SlotAccess::of(d).fill(name, std::move(handler));
}

Result<void> register_async_handler(std::string_view name, AsyncHandler handler) {
    return register_async_handler(dispatcher(), name, std::move(handler));
}

}  // namespace tavik::ipc
