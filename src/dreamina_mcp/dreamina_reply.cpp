#include "dreamina_mcp/dreamina_reply.hpp"

#include <fmt/format.h>

#include "utils/bracket_group.hpp"
#include "utils/text.hpp"

namespace tavik::dreamina {
namespace {

std::optional<std::string_view> first_group(std::string_view text) {
    for (std::size_t start = text.find_first_of("{["); start != std::string_view::npos;
         start = text.find_first_of("{[", start + 1)) {
        if (auto end = utils::bracket_group_end(text, start)) return text.substr(start, *end - start);
    }
    return std::nullopt;
}

bool blank(std::string_view text) { return utils::trim_unicode_space(text).empty(); }

std::expected<std::string, std::string> nonblank_member(const nlohmann::json& value, std::string_view name,
                                                        std::string_view error_prefix) {
    if (value.is_object()) {
        const auto it = value.find(name);
        if (it != value.end() && it->is_string() && !blank(it->get_ref<const std::string&>())) {
            return it->get<std::string>();
        }
    }
    return std::unexpected(fmt::format("{}{}", error_prefix, name));
}

}  // namespace

std::optional<std::string> service_code_message(std::int64_t code) {
    if (code == 20005) {
        return "Your account does not have enough Dreamina credits for this run. Top up in Dreamina, then run again.";
    }
    if (code >= 20100 && code <= 20119) {
        return fmt::format(
            "Dreamina content safety restriction (service code {}). Review the prompt and reference media before "
            "trying again.",
            code);
    }
    return std::nullopt;
}

std::expected<nlohmann::json, std::string> envelope(std::string_view text) {
    const auto group = first_group(text);
    if (!group) return std::unexpected(std::string("Dreamina returned no readable response"));
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(*group);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (value.is_object()) {
        const auto ok = value.find("ok");
        if (ok != value.end() && *ok == nlohmann::json(false)) {
            const nlohmann::json error = value.contains("error") ? value["error"] : nlohmann::json();
            auto member = [&](const char* name, const char* fallback) {
                if (error.is_object() && error.contains(name) && error[name].is_string()) {
                    return error[name].get<std::string>();
                }
                return std::string(fallback);
            };
            const std::string code = member("code", "dreamina.error");
            const std::string message = member("message", "Dreamina rejected the request");
            if (error.is_object() && error.contains("serviceCode") && error["serviceCode"].is_number_integer() &&
                (error["serviceCode"].is_number_unsigned()
                     ? error["serviceCode"].get<std::uint64_t>() <= INT64_MAX
                     : true)) {
                const auto service = error["serviceCode"].get<std::int64_t>();
                if (auto known = service_code_message(service)) return std::unexpected(*known);
                return std::unexpected(fmt::format("{}: {} (service code {})", code, message, service));
            }
            return std::unexpected(fmt::format("{}: {}", code, message));
        }
        // Moved out, not copied: a listing's data is most of a 2 MiB tree.
        if (const auto data = value.find("data"); data != value.end()) return std::move(*data);
    }
    return value;
}

std::optional<std::string> operation_error(const nlohmann::json& data) {
    if (!data.is_object()) return std::nullopt;
    if (data.contains("submissionError")) {
        if (auto message = nonblank_member(data["submissionError"], "message", "")) return *message;
    }
    const auto resources = data.find("resources");
    if (resources == data.end() || !resources->is_array()) return std::nullopt;
    for (const auto& resource : *resources) {
        if (!resource.is_object() || resource.value("state", nlohmann::json()) != "failed") continue;
        const auto code = resource.find("serviceCode");
        if (code == resource.end() || !code->is_number_integer()) continue;
        if (code->is_number_unsigned() && code->get<std::uint64_t>() > INT64_MAX) continue;
        const auto number = code->get<std::int64_t>();
        if (number == 0) continue;
        if (auto known = service_code_message(number)) return known;
        return fmt::format("Dreamina generation failed (service code {})", number);
    }
    return std::nullopt;
}

std::optional<std::string> account_id(const nlohmann::json& data) {
    if (!data.is_object() || !data.contains("userId")) return std::nullopt;
    std::string text = data["userId"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto first = text.find_first_not_of('"');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of('"') - first + 1);
}

std::expected<std::string, std::string> string_field(const nlohmann::json& value, std::string_view name) {
    return nonblank_member(value, name, "Dreamina did not return ");
}

std::expected<std::string, std::string> required_param(const nlohmann::json& arguments, std::string_view name) {
    return nonblank_member(arguments, name, "Dreamina needs ");
}

}  // namespace tavik::dreamina
