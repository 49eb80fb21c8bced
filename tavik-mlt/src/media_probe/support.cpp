#include "tavik-mlt/media_probe/support.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include "tavik-mlt/gates.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt::media_probe {

namespace {

// Drops one leading '+' when signs are allowed, since from_chars takes none.
std::string_view without_plus(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // "+-1" and a lone "+" are not numbers.
        if (text.empty() || text.front() == '-') return "x";
    }
    return text;
}

template <typename T>
std::optional<T> parse_whole(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || text.empty()) return std::nullopt;
    return value;
}

int sign_class(std::int64_t x, std::uint64_t largest) {
    const std::uint64_t magnitude =
        x < 0 ? static_cast<std::uint64_t>(-(x + 1)) + 1 : static_cast<std::uint64_t>(x);
    const std::uint64_t doubled =
        magnitude > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : magnitude * 2;
    if (doubled < largest) return 0;
    return x < 0 ? -1 : 1;
}

}  // namespace

std::uint64_t whole_milliseconds(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return 0;
    return static_cast<std::uint64_t>(duration.count()) / 1'000'000;
}

MltError probe_error(const std::filesystem::path& path, std::string message) {
    return mlt_error_kind::MediaProbe{path, std::move(message)};
}

std::optional<double> parse_f64(std::string_view text) {
    const auto value = parse_whole<double>(without_plus(text));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
    return parse_whole<std::int32_t>(without_plus(text));
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto unsigned_text = without_plus(text);
    if (!unsigned_text.empty() && unsigned_text.front() == '-') return std::nullopt;
    return parse_whole<std::uint32_t>(unsigned_text);
}

std::optional<std::string> property(const MltApi& api, MltProperties props, const char* name) {
    const char* value = api.mlt_properties_get(props, name);
    if (value == nullptr) return std::nullopt;
    return utils::lossy_utf8(value);
}

std::optional<double> property_f64(const MltApi& api, MltProperties props, const char* name) {
    const auto text = property(api, props, name);
    return text ? parse_f64(*text) : std::nullopt;
}

std::optional<std::int32_t> property_i32(const MltApi& api, MltProperties props, const char* name) {
    const auto text = property(api, props, name);
    return text ? parse_i32(*text) : std::nullopt;
}

std::uint32_t property_u32(const MltApi& api, MltProperties props, const char* name) {
    const auto text = property(api, props, name);
    return text ? parse_u32(*text).value_or(0) : 0;
}

std::expected<void, MltError> operation(const std::filesystem::path& path, std::string_view name,
                                        int code) {
    if (code == 0) return {};
    return std::unexpected(
        probe_error(path, std::string(name) + " failed with code " + std::to_string(code)));
}

std::expected<void, MltError> set_int(const MltApi& api, const std::filesystem::path& path,
                                      MltProperties props, const char* name, int value) {
    return operation(path, "properties_set_int", api.mlt_properties_set_int(props, name, value));
}

std::expected<std::string, MltError> path_to_cstring(const std::filesystem::path& path) {
    std::string bytes = path.native();
    if (bytes.find('\0') != std::string::npos) {
        return std::unexpected(mlt_error_kind::InvalidPath{path});
    }
    return bytes;
}

std::expected<MltProducer, MltError> create_producer(const MltApi& api, MltProfile profile,
                                                     const std::filesystem::path& path,
                                                     const std::string& resource) {
    MltProducer producer = with_service_factory_gate(
        [&] { return api.mlt_factory_producer(profile, "avformat", resource.c_str()); });
    if (producer == nullptr) return std::unexpected(probe_error(path, "MLT avformat producer creation failed"));
    return producer;
}

std::string media_key(std::int32_t index, std::string_view rest) {
    return "meta.media." + std::to_string(index) + "." + std::string(rest);
}

std::optional<std::int32_t> selected_stream(const MltApi& api, MltProperties props,
                                            std::int32_t count, const char* index_property,
                                            std::string_view kind) {
    const auto is_kind = [&](std::int32_t index) {
        return property(api, props, media_key(index, "stream.type").c_str()) == kind;
    };
    if (const auto preferred = property_i32(api, props, index_property);
        preferred && *preferred >= 0 && *preferred < count && is_kind(*preferred)) {
        return preferred;
    }
    for (std::int32_t index = 0; index < count; ++index) {
        if (is_kind(index)) return index;
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint16_t, bool>> orientation_from_matrix(std::string_view text) {
    std::vector<std::int64_t> numbers;
    constexpr std::string_view space = " \t\n\v\f\r";
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(space, at);
        if (start == std::string_view::npos) break;
        auto end = text.find_first_of(space, start);
        if (end == std::string_view::npos) end = text.size();
        const auto number = parse_whole<std::int64_t>(without_plus(text.substr(start, end - start)));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        at = end;
    }
    if (numbers.size() != 4) return std::nullopt;
    std::uint64_t largest = 0;
    for (const auto x : numbers) {
        const std::uint64_t magnitude =
            x < 0 ? static_cast<std::uint64_t>(-(x + 1)) + 1 : static_cast<std::uint64_t>(x);
        largest = std::max(largest, magnitude);
    }
    if (largest == 0) return std::nullopt;
    const int a = sign_class(numbers[0], largest);
    const int b = sign_class(numbers[1], largest);
    const int c = sign_class(numbers[2], largest);
    const int d = sign_class(numbers[3], largest);
    struct Row {
        int a, b, c, d;
        std::uint16_t rotation;
        bool mirrored;
    };
    static constexpr Row kRows[] = {
        {1, 0, 0, 1, 0, false},     {-1, 0, 0, 1, 0, true},   {-1, 0, 0, -1, 180, false},
        {1, 0, 0, -1, 180, true},   {0, 1, -1, 0, 90, false}, {0, 1, 1, 0, 90, true},
        {0, -1, 1, 0, 270, false},  {0, -1, -1, 0, 270, true},
    };
    for (const auto& row : kRows) {
        if (row.a == a && row.b == b && row.c == c && row.d == d) {
            return std::pair{row.rotation, row.mirrored};
        }
    }
    return std::nullopt;
}

ColorRange parse_color_range(std::string_view text) {
    if (text == "pc" || text == "full" || text == "jpeg") return ColorRange::Full;
    if (text == "tv" || text == "limited" || text == "mpeg") return ColorRange::Limited;
    return ColorRange::Unknown;
}

std::expected<void, MltError> require_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::unexpected(probe_error(path, "source file does not exist or is not a regular file"));
    }
    return {};
}

std::expected<std::string, MltError> regular_file_resource(const std::filesystem::path& path) {
    if (auto file = require_regular_file(path); !file) return std::unexpected(std::move(file.error()));
    return path_to_cstring(path);
}

std::int32_t stream_count(const MltApi& api, MltProperties props) {
    return std::max(0, property_i32(api, props, "meta.media.nb_streams").value_or(0));
}

std::expected<ProbeSource, MltError> ProbeSource::open(const MltApi& api, const std::filesystem::path& path) {
    auto checked = regular_file_resource(path);
    if (!checked) return std::unexpected(std::move(checked.error()));
    ProbeSource source(api);
    source.resource_ = std::move(*checked);
    const std::string& resource = source.resource_;
    source.profile_ = api.mlt_profile_init(nullptr);
    if (source.profile_ == nullptr) return std::unexpected(probe_error(path, "mlt_profile_init returned null"));
    auto first = create_producer(api, source.profile_, path, resource);
    if (!first) return std::unexpected(std::move(first.error()));
    // The second producer is made with the profile matched to the source.
    api.mlt_profile_from_producer(source.profile_, *first);
    api.mlt_producer_close(*first);
    auto second = create_producer(api, source.profile_, path, resource);
    if (!second) return std::unexpected(std::move(second.error()));
    source.producer_ = *second;
    source.properties_ = api.mlt_producer_properties(source.producer_);
    if (source.properties_ == nullptr) {
        return std::unexpected(probe_error(path, "mlt_producer_properties returned null"));
    }
    return source;
}

ProbeSource::ProbeSource(ProbeSource&& other) noexcept
    : api_(other.api_),
      profile_(std::exchange(other.profile_, nullptr)),
      producer_(std::exchange(other.producer_, nullptr)),
      properties_(std::exchange(other.properties_, nullptr)),
      resource_(std::move(other.resource_)) {}

ProbeSource::~ProbeSource() {
    if (producer_ != nullptr) api_->mlt_producer_close(producer_);
    if (profile_ != nullptr) api_->mlt_profile_close(profile_);
}

}  // namespace tavik::mlt::media_probe
