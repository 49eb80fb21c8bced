#include "persistence/auto_save/utc_text.hpp"

#include "utils/json/json.hpp"

namespace tavik::commands::auto_save {

std::string utc_offset_text(std::chrono::system_clock::time_point at) {
    std::string out;
    json::detail::append_rfc3339(out, std::chrono::time_point_cast<std::chrono::nanoseconds>(at));
    if (out.ends_with('Z')) {
        out.pop_back();
        out += "+00:00";
    }
    return out;
}

}  // namespace tavik::commands::auto_save
