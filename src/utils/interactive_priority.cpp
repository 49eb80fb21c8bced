#include "utils/interactive_priority.hpp"

#include <cstdlib>

namespace tavik::utils::interactive_priority {

bool enabled_for(std::optional<std::string_view> value) { return !value || *value != "0"; }

bool enabled() {
    static const bool value = [] {
        const char* set = std::getenv("TAVIK_INTERACTIVE_PRIORITY");
        return enabled_for(set != nullptr ? std::optional<std::string_view>(set) : std::nullopt);
    }();
    return value;
}

}  // namespace tavik::utils::interactive_priority
