#include "taviklang/ast/json_form.hpp"

#include <array>
#include <string_view>

namespace taviklang::ast::json_detail {

tavik::json::Error reword(tavik::json::Error error) {
    std::string message = error.message();
    for (const std::string_view lead : {std::string_view("invalid type: "),
                                        std::string_view("invalid value: ")}) {
        if (!message.starts_with(lead)) continue;
        const std::string_view rest = std::string_view(message).substr(lead.size());
        if (rest.starts_with("null, ")) {
            message.replace(lead.size(), 4, "unit value");
        } else if (rest.starts_with("floating point `")) {
            const std::size_t digits = lead.size() + std::string_view("floating point `").size();
            const std::size_t close = message.find('`', digits);
            const std::string_view number =
                std::string_view(message).substr(digits, close - digits);
            if (close != std::string::npos &&
                number.find_first_of(".eEaIn") == std::string_view::npos) {
                message.insert(close, ".0");
            }
        }
        break;
    }
    return tavik::json::Error(std::move(message));
}

}  // namespace taviklang::ast::json_detail
