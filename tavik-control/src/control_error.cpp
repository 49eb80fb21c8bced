#include "tavik-control/control_error.hpp"

namespace tavik::control {

ControlError ControlError::params(std::string_view reader_fault) {
    return make(-32602, "invalid params: " + std::string(reader_fault), std::string(kHelpHint));
}

ControlError ControlError::unknown_method(std::string_view name) {
    return make(-32601, "unknown method " + std::string(name), std::string(kHelpHint));
}

nlohmann::json ControlError::to_wire() const {
    return nlohmann::json{{"code", code}, {"message", message}, {"data", {{"hint", hint}}}};
}

}  // namespace tavik::control
