#include "failure.hpp"

#include <cstdio>

namespace tavik::cli {

Failure Failure::usage(std::string message, std::string hint) { return Failure{std::move(hint), std::move(message), 2}; }

Failure Failure::unreachable(std::string message, std::string hint) {
    return Failure{std::move(hint), std::move(message), 3};
}

Failure Failure::local(std::string message) { return Failure{std::string(), std::move(message), 3}; }

Failure Failure::from_wire(const nlohmann::json& error) {
    Failure out{std::string(), "Tavik refused the request", 1};
    if (error.is_object()) {
        if (auto m = error.find("message"); m != error.end() && m->is_string()) out.message = *m;
        if (auto data = error.find("data"); data != error.end() && data->is_object()) {
            if (auto hint = data->find("hint"); hint != data->end() && hint->is_string()) {
                out.hint = hint->get<std::string>();
            }
        }
    }
    return out;
}

nlohmann::json Failure::printed() const {
    nlohmann::json out = nlohmann::json::object();
    out["ok"] = false;
    out["error"] = message;
    if (!hint.empty()) out["hint"] = hint;
    return out;
}

std::optional<std::string> take_flag(std::vector<std::string>& args, std::string_view flag) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it != flag) continue;
        it = args.erase(it);
        if (it == args.end()) return std::nullopt;
        std::string value = std::move(*it);
        args.erase(it);
        return value;
    }
    return std::nullopt;
}

std::string printed_text(const nlohmann::json& value) {
    try {
        return value.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 (an argument echoed back): shown replaced
        // rather than losing the whole object.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
}

void print(const nlohmann::json& value) {
    const std::string text = printed_text(value);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tavik::cli
