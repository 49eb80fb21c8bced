#include "commands/sequence/edit_sequence.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "commands/sequence/edit_sequence_body.hpp"
#include "ipc/bind.hpp"
#include "ipc/command_table.hpp"
#include "types/debug_struct.hpp"
#include "utils/json/value.hpp"

template <>
struct tavik::json::Codec<tavik::commands::sequence::EditResult>
    : tavik::json::Record<tavik::commands::sequence::EditResult, "EditResult"> {
    using R = tavik::commands::sequence::EditResult;
    static constexpr auto fields = std::tuple{
        field<"success">(&R::success),
        field<"sequence">(&R::sequence),
        field<"sequence_revision">(&R::sequence_revision).skip_if_absent(),
        field<"affected_clips">(&R::affected_clips),
        field<"media_items">(&R::media_items).skip_if_absent(),
        field<"delta">(&R::delta).skip_if_absent(),
    };
};

namespace tavik::commands::sequence {

namespace {

constexpr std::string_view kCommand = "edit_sequence";

// The registry's answer for a command whose body is not built.
TavikError not_available() {
    const ipc::CommandEntry* entry = ipc::find_command(kCommand);
    const std::string_view owner = entry ? entry->owner : std::string_view("its subsystem");
    return TavikError::internal(
        fmt::format("command `{}` is not available yet: {} is not built", kCommand, owner));
}

std::string debug_flag(const std::optional<bool>& value) {
    return types::debug_option(value, [](bool b) { return types::debug_bool(b); });
}

}  // namespace

Result<std::string> write_edit_result(const EditResult& result) {
    auto text = json::to_text(result);
    if (!text) return std::unexpected(TavikError::serialization("JSON error: " + text.error().message()));
    return std::move(*text);
}

json::Result<void> write_command_under(nlohmann::json& object, std::string_view key,
                                       const edit::EditCommand& command) {
    auto written = edit::write_edit_command(command);
    if (!written) return std::unexpected(std::move(written.error()));
    object[std::string(key)] = std::move(*written);
    return {};
}

json::Result<nlohmann::json> write_command_list(std::span<const edit::EditCommand> commands) {
    nlohmann::json out = nlohmann::json::array();
    for (const edit::EditCommand& c : commands) {
        auto written = edit::write_edit_command(c);
        if (!written) return std::unexpected(std::move(written.error()));
        out.push_back(std::move(*written));
    }
    return out;
}

namespace {

// The boundary around a body: every argument has been read by now, so the
// span opens only for a call that reaches the edit.
template <class Body>
runtime::Task<Result<ipc::JsonText>> edit_through(Body body, std::shared_ptr<state::ProjectSession> session,
                                                  edit::EditCommand command, std::optional<bool> transient,
                                                  std::optional<bool> return_sequence,
                                                  std::optional<utils::Uuid> sequence_id) {
    const log::Span span(log::Level::info, std::string(kLogTarget), std::string(kCommand),
                         {{"command", edit::to_debug_string(command)},
                          {"transient", debug_flag(transient)},
                          {"return_sequence", debug_flag(return_sequence)},
                          {"sequence_id", types::debug_option(sequence_id, [](const utils::Uuid& id) {
                               return types::debug_uuid(id);
                           })}});
    if constexpr (std::is_same_v<Body, EditTransaction>) {
        if (!body) co_return std::unexpected(not_available());
    }
    EditRequest request{std::move(session), std::move(command), transient, return_sequence, sequence_id};
    Result<EditResult> result = co_await body(std::move(request), span);
    if (!result) co_return std::unexpected(std::move(result.error()));
    auto text = write_edit_result(*result);
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return ipc::JsonText{std::move(*text)};
}

template <class F>
Result<void> bind_boundary(ipc::CommandDispatcher& dispatcher, F function) {
    return ipc::bind_command(dispatcher, kCommand, std::move(function), ipc::arg::session("state"),
                             ipc::arg::json<edit::EditCommand>("command"),
                             ipc::arg::optional<bool>("transient"),
                             ipc::arg::optional<bool>("returnSequence"),
                             ipc::arg::optional<utils::Uuid>("sequenceId"));
}

}  // namespace

runtime::Task<Result<ipc::JsonText>> edit_sequence(std::shared_ptr<state::ProjectSession> session,
                                                   edit::EditCommand command,
                                                   std::optional<bool> transient,
                                                   std::optional<bool> return_sequence,
                                                   std::optional<utils::Uuid> sequence_id) {
    return edit_through(&run_edit_sequence, std::move(session), std::move(command), transient, return_sequence,
                        sequence_id);
}

Result<void> bind_edit_sequence(ipc::CommandDispatcher& dispatcher, EditTransaction transaction) {
    return bind_boundary(dispatcher, [transaction = std::move(transaction)](
                                         std::shared_ptr<state::ProjectSession> session, edit::EditCommand command,
                                         std::optional<bool> transient, std::optional<bool> return_sequence,
                                         std::optional<utils::Uuid> sequence_id) {
        return edit_through(transaction, std::move(session), std::move(command), transient, return_sequence,
                            sequence_id);
    });
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return bind_boundary(dispatcher, &edit_sequence);
}

}  // namespace tavik::commands::sequence
