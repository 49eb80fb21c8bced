#include "media_embeddings/resources_os.hpp"

#include <charconv>
#include <string>

#include "utils/read_file.hpp"

namespace tavik::media_embeddings::resources_os {

namespace {

// "Key:   12345 kB" → bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        line.remove_prefix(key.size() + 1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (ec != std::errc()) return std::nullopt;
        std::string_view unit(ptr, line.data() + line.size() - ptr);
        while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
        if (unit == "kB") {
            if (value > UINT64_MAX / 1024) return std::nullopt;
            return value * 1024;
        }
        if (unit.empty()) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

// The "some" line's avg10: "some avg10=1.23 avg60=… total=…".
std::optional<double> psi_some_avg10(std::string_view text) {
    const std::size_t some = text.find("some ");
    if (some == std::string_view::npos) return std::nullopt;
    const std::size_t key = text.find("avg10=", some);
    if (key == std::string_view::npos) return std::nullopt;
    const char* first = text.data() + key + 6;
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || ptr == first) return std::nullopt;
    return value;
}

std::optional<std::string> read_small(const char* path) {
    auto bytes = utils::read_file_bytes(path, 1 << 16);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

std::optional<Snapshot> parse(std::string_view meminfo, std::optional<std::string_view> psi) {
    auto total = meminfo_bytes(meminfo, "MemTotal");
    auto available = meminfo_bytes(meminfo, "MemAvailable");
    if (!total || !available) return std::nullopt;
    Snapshot s{*total, *available, false};
    if (psi) {
        auto avg10 = psi_some_avg10(*psi);
        if (!avg10) return std::nullopt;
        s.pressure = *avg10 >= kPressureSomeAvg10Percent;
    }
    return s;
}

std::optional<Snapshot> snapshot() {
    auto meminfo = read_small("/proc/meminfo");
    if (!meminfo) return std::nullopt;
    auto psi = read_small("/proc/pressure/memory");
    if (psi) return parse(*meminfo, std::string_view(*psi));
    return parse(*meminfo, std::nullopt);
}

}  // namespace tavik::media_embeddings::resources_os
