#include "previz_scene_checks/checks.hpp"

#include <cmath>

#include "utils/debug_quote.hpp"

namespace tavik::previz_scene::checks {

namespace {

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string owned(std::string_view owner, std::string_view rest) { return std::string(owner) + ": " + std::string(rest); }

}  // namespace

Result<void> check(bool test, std::string_view message) {
    if (test) return {};
    return std::unexpected(TavikError::edit_rejected(std::string(message)));
}

Result<void> check_id(std::string_view id, std::set<std::string>& seen) {
    bool ok = !id.empty() && id.size() <= kMaxIdLength;
    for (char c : id) ok = ok && id_char(c);
    if (!ok) {
        return check(false, "id " + utils::debug_quoted(id) + " must be 1-" + std::to_string(kMaxIdLength) +
                                " letters, digits, - or _");
    }
    if (!seen.emplace(id).second) return check(false, "two things in the scene share the id " + utils::debug_quoted(id));
    return {};
}

Result<void> check_times(std::string_view owner, std::span<const double> times) {
    if (times.empty()) return check(false, owned(owner, "needs at least one mark"));
    // Written so that a NaN fails every comparison.
    bool ok = std::isfinite(times[0]) && times[0] >= 0.0;
    for (std::size_t i = 1; ok && i < times.size(); ++i) ok = std::isfinite(times[i]) && times[i] > times[i - 1];
    return check(ok, owned(owner, "mark times must start at 0 or later and rise"));
}

Result<void> check_point(std::string_view owner, std::span<const double> point) {
    bool ok = true;
    for (double v : point) ok = ok && std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
    return check(ok, owned(owner, "positions must be numbers within 1000 m"));
}

}  // namespace tavik::previz_scene::checks
