#include "commands/server/feedback_commands.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/feedback.hpp"
#include "server/feedback_outbox.hpp"
#include "server/feedback_submit.hpp"
#include "utils/log.hpp"

namespace tavik::commands::server {

runtime::Task<std::expected<void, std::string>> feedback_submit(tavik::server::FeedbackInput input,
                                                                std::optional<bool> persist_native,
                                                                std::optional<bool> coalesce,
                                                                std::shared_ptr<tavik::server::TavikServerClient> client);
runtime::Task<std::expected<tavik::server::feedback_outbox::FlushOutcome, std::string>> feedback_outbox_flush(
    std::shared_ptr<tavik::server::TavikServerClient> client);


namespace {

namespace srv = tavik::server;
namespace outbox = tavik::server::feedback_outbox;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::server::feedback";

}  // namespace

runtime::Task<std::expected<void, std::string>> feedback_submit(srv::FeedbackInput input,
                                                                std::optional<bool> persist_native,
                                                                std::optional<bool> coalesce,
                                                                std::shared_ptr<srv::TavikServerClient> client) {
    std::expected<void, srv::ServerError> result;
    bool sent = false;
    if (input.is_error_report() && persist_native != false) {
        auto dir = outbox::outbox_dir();
        if (!dir) {
            log::warn(kLogTarget, "native error report directory unavailable: " + dir.error().to_string());
        } else {
            result = co_await outbox::submit_coalescing_at(std::move(*dir), *client, std::move(input), coalesce == true);
            sent = true;
        }
    }
    if (!sent) result = co_await srv::submit_feedback(*client, std::move(input));
    if (!result) co_return std::unexpected(result.error().to_string());
    co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<outbox::FlushOutcome, std::string>> feedback_outbox_flush(
    std::shared_ptr<srv::TavikServerClient> client) {
    auto dir = outbox::outbox_dir();
    if (!dir) co_return std::unexpected(dir.error().to_string());
    auto flushed = co_await outbox::flush_at(std::move(*dir), *client);
    if (!flushed) co_return std::unexpected(flushed.error().to_string());
    co_return std::move(*flushed);
}

}  // namespace tavik::commands::server

namespace tavik::commands {

Result<void> register_feedback_commands(ipc::CommandDispatcher& dispatcher) {
    using namespace tavik::commands::server;
    if (auto bound = ipc::bind_command(dispatcher, "feedback_submit", &feedback_submit,
                                       ipc::arg::json<srv::FeedbackInput>("input"),
                                       ipc::arg::optional<bool>("persistNative"), ipc::arg::optional<bool>("coalesce"),
                                       ipc::arg::state<srv::TavikServerClient>("serverClient"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "feedback_outbox_flush", &feedback_outbox_flush,
                             ipc::arg::state<srv::TavikServerClient>("serverClient"));
}

}  // namespace tavik::commands
