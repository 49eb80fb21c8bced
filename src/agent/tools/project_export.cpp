#include "agent/tools/project_export.hpp"

#include <variant>

#include "utils/debug_quote.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::project_export::ExportArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::project_export::StatusArgs);

namespace tavik::commands::agent_tools::project_export {

namespace {

namespace status = export_types::render_status;

constexpr std::size_t kMessageCharacters = 512;
constexpr std::size_t kReceiptBytes = 16384;
constexpr std::size_t kQuotedJobIdCharacters = 80;
constexpr std::string_view kKeyPrefix = "tavik-agent-export:";
constexpr std::string_view kNoTargetNote =
    "no loudness target: the file carries the mix's own level (measure_loudness reads it)";

// The first `characters` characters; text that is not UTF-8 is first made so,
// since the answer is JSON text.
std::string first_characters(std::string_view text, std::size_t characters) {
    std::string whole = utils::utf8_prefix(text).invalid ? utils::lossy_utf8(text) : std::string(text);
    whole.resize(utils::utf8_offset(whole, characters));
    return whole;
}

nlohmann::json status_value(const export_types::RenderStatus& value) {
    if (const auto* failed = std::get_if<status::Failed>(&value)) {
        return {{"type", "failed"}, {"message", first_characters(failed->message, kMessageCharacters)}};
    }
    if (std::holds_alternative<status::Pending>(value)) return {{"type", "pending"}};
    if (std::holds_alternative<status::Rendering>(value)) return {{"type", "rendering"}};
    if (std::holds_alternative<status::Completed>(value)) return {{"type", "completed"}};
    return {{"type", "cancelled"}};
}

nlohmann::json loudness_value(const export_types::RenderQueueItem& item) {
    const auto& target = item.settings.loudness.target;
    const nlohmann::json label = target ? nlohmann::json(*target) : nlohmann::json(nullptr);
    if (item.loudness) {
        auto report = json::to_value(*item.loudness, json::TextForm{.non_finite_as_null = true});
        nlohmann::json out = report ? std::move(*report) : nlohmann::json::object();
        out["target"] = label;
        out["normalized"] = !item.loudness->skipped.has_value();
        return out;
    }
    if (!target) return {{"target", nullptr}, {"normalized", false}, {"note", kNoTargetNote}};
    return {{"target", label}, {"note", "this job kept no loudness report"}};
}

}  // namespace

std::expected<utils::Uuid, std::string> request_key(std::string_view text) {
    if (utils::trim_unicode_space(text).empty()) return std::unexpected(std::string("request_id is empty"));
    if (auto id = utils::Uuid::parse(text)) return *id;
    return utils::Uuid::v5(utils::kUuidNamespaceUrl, std::string(kKeyPrefix) + std::string(text));
}

std::expected<StatusArgs, std::string> status_args(std::string_view text) {
    auto args = json::from_text<StatusArgs>(text);
    if (args) return std::move(*args);
    if (auto value = json::parse_value(text); value && value->is_object()) {
        const auto job = value->find("job_id");
        if (job != value->end() && job->is_string()) {
            const auto& given = job->get_ref<const std::string&>();
            if (!utils::Uuid::parse(given)) {
                return std::unexpected(
                    "invalid export status args: job_id is the job_id export_sequence returned (a UUID), not " +
                    utils::debug_quoted(first_characters(given, kQuotedJobIdCharacters)));
            }
        }
    }
    return std::unexpected("invalid export status args: " + args.error().to_string());
}

ToolResult failure(std::string_view message) {
    const nlohmann::json body{{"error", first_characters(message, kMessageCharacters)}};
    return ToolResult{body.dump(), true};
}
ToolResult failure(const TavikError& error) { return failure(std::string_view(error.to_string())); }
ToolResult failure(std::string message) { return failure(std::string_view(message)); }
ToolResult failure(const char* message) { return failure(std::string_view(message)); }

ToolResult receipt(const export_types::RenderQueueItem& item) {
    nlohmann::json body{{"job_id", item.id.to_string()},
                        {"output_path", item.output_path},
                        {"sequence_id", item.sequence_id.to_string()},
                        {"status", status_value(item.status)}};
    if (std::holds_alternative<status::Completed>(item.status)) body["loudness"] = loudness_value(item);
    std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kReceiptBytes) return failure("export receipt exceeds the 16 KiB result limit");
    return ToolResult{std::move(text), false};
}

}  // namespace tavik::commands::agent_tools::project_export
