#pragma once
// The invoke handler: every call of one of the application's own commands
// (anything that is not a "plugin:" shell service) comes here from the shell.
//
// Contract with the shell, on the thread that delivers calls (main thread):
//   tavik::ipc::handle_call(std::move(call));
// which is
//   if (!tavik::ipc::invoke(std::move(call)))
//       call.reply.answer(tavik::ipc::command_not_found(call.command));
//
// invoke() takes the call only when it returns true; on false (no compiled
// command has the name) the call is left exactly as it was, reply unanswered,
// so the caller can answer it. Every call invoke() takes is answered exactly
// once: at once for a synchronous command, later from a task on
// runtime::async_pool() for an asynchronous one. A compiled command whose
// body is not registered answers an Internal TavikError saying which
// subsystem is missing.

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "ipc/call.hpp"

namespace tavik::ipc {

// A synchronous command body: reads its arguments from the call (see
// ipc/args.hpp) and returns the one answer, which the dispatcher sends.
using SyncHandler = std::function<Answer(const IpcCall& call)>;

// The front-window gate followed by the command table with the bodies
// registered so far. The process has one (dispatcher()); tests make their own.
class CommandDispatcher {
public:
    // Starts with the two commands the handler runs by itself
    // (take_pending_editor_window_activation and
    // request_failed_editor_window_activation_recovery).
    CommandDispatcher();
    ~CommandDispatcher();
    CommandDispatcher(const CommandDispatcher&) = delete;
    CommandDispatcher& operator=(const CommandDispatcher&) = delete;

    bool invoke(IpcCall&& call) const;

    // Fills the slot of a compiled synchronous command with its body. For
    // start-up, before the first call is dispatched (registration is not
    // synchronised with dispatch). Fails for a name the command table does
    // not hold, for an asynchronous command, and for a slot that already has
    // a body. Asynchronous bodies: ipc/async_handler.hpp.
    Result<void> register_handler(std::string_view name, SyncHandler handler);

    struct Slots;  // one body per compiled command

private:
    friend struct SlotAccess;
    std::unique_ptr<Slots> slots_;
};

// The process-wide dispatcher that the shell's invoke path uses.
CommandDispatcher& dispatcher();

// dispatcher().invoke(call).
bool invoke(IpcCall&& call);

// invoke(), answering "Command {} not found" itself when no command has the name.
void handle_call(IpcCall call);

// The failure for a name that no compiled command has: a plain message.
AnswerError command_not_found(std::string_view name);

// dispatcher().register_handler(name, handler).
Result<void> register_handler(std::string_view name, SyncHandler handler);

}  // namespace tavik::ipc
