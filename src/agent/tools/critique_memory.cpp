#include "agent/tools/critique_memory.hpp"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "utils/beneath.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools::critique_memory {

namespace {

constexpr std::string_view kMemoryLog = "tavik_app_lib::commands::agent_tools::critique_memory";
// Far above any list the watch tools keep.
constexpr std::uintmax_t kMaxMemoryBytes = std::uintmax_t{8} * 1024 * 1024;

bool critique_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::filesystem::path critique_memory_path(std::string_view name) {
    return std::filesystem::path(".tavik") / "agent" / std::string(name);
}

}  // namespace

nlohmann::json read(const std::filesystem::path& root, std::string_view name) {
    if (root.empty() || !critique_plain_name(name)) return nullptr;
    auto base = utils::beneath::open_base(root);
    if (!base) return nullptr;
    auto bytes = utils::beneath::read_file(base->get(), critique_memory_path(name), kMaxMemoryBytes);
    if (!bytes) return nullptr;
    nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

void write(const std::filesystem::path& root, std::string_view name, const nlohmann::json& value) {
    if (root.empty() || !critique_plain_name(name)) return;
    const std::filesystem::path folder = root / ".tavik" / "agent";
    const auto not_kept = [&](int error) {
        log::warn(kMemoryLog, fmt::format("critique memory not kept in {}: {}", folder.string(), std::strerror(error)));
    };
    auto base = utils::beneath::open_base(root);
    if (!base) {
        not_kept(base.error());
        return;
    }
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto written = utils::beneath::replace_file(base->get(), critique_memory_path(name), text, true);
    if (!written) not_kept(written.error());
}

}  // namespace tavik::commands::agent_tools::critique_memory
