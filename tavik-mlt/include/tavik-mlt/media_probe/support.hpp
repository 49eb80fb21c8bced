#pragma once
// Shared steps of the probes: reading MLT properties as numbers and text,
// the probe's producer, stream choice, orientation from a display matrix,
// colour range names and the probe's error value.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tavik-mlt/api.hpp"
#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt::media_probe {

enum class ColorRange { Limited, Full, Unknown };

// Whole milliseconds of a duration, truncating; 0 for none or less.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds duration);

// MediaProbe holding the path and the message.
MltError probe_error(const std::filesystem::path& path, std::string message);

// Property text with invalid UTF-8 replaced; none when absent.
std::optional<std::string> property(const MltApi& api, MltProperties props, const char* name);
// A finite decimal floating-point number, else none.
std::optional<double> property_f64(const MltApi& api, MltProperties props, const char* name);
// A decimal signed 32-bit integer ("+"/"-" allowed), else none.
std::optional<std::int32_t> property_i32(const MltApi& api, MltProperties props, const char* name);
// A decimal unsigned 32-bit integer ("+" allowed), else 0.
std::uint32_t property_u32(const MltApi& api, MltProperties props, const char* name);

// The number-parsing rules above, on text.
std::optional<double> parse_f64(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Code 0 is success; any other a MediaProbe error "{name} failed with code
// {code}".
std::expected<void, MltError> operation(const std::filesystem::path& path, std::string_view name,
                                        int code);
std::expected<void, MltError> set_int(const MltApi& api, const std::filesystem::path& path,
                                      MltProperties props, const char* name, int value);

// The path's bytes as a C string; InvalidPath when it holds a NUL byte.
std::expected<std::string, MltError> path_to_cstring(const std::filesystem::path& path);

// An avformat producer for `resource`, created under the service-factory
// gate.
std::expected<MltProducer, MltError> create_producer(const MltApi& api, MltProfile profile,
                                                     const std::filesystem::path& path,
                                                     const std::string& resource);

// The stream of `kind` ("video", "audio"): the one the index property
// names when it is of that kind, else the lowest-numbered one.
std::optional<std::int32_t> selected_stream(const MltApi& api, MltProperties props,
                                            std::int32_t count, const char* index_property,
                                            std::string_view kind);

// (rotation, mirrored) from the four numbers of a display matrix's 2×2 part.
std::optional<std::pair<std::uint16_t, bool>> orientation_from_matrix(std::string_view text);

ColorRange parse_color_range(std::string_view text);

// Fails unless `path` names an existing regular file (links followed).
std::expected<void, MltError> require_regular_file(const std::filesystem::path& path);

// The path as a C string once it names an existing regular file.
std::expected<std::string, MltError> regular_file_resource(const std::filesystem::path& path);

// `meta.media.nb_streams`, absent or negative counting as 0.
std::int32_t stream_count(const MltApi& api, MltProperties props);

// The probe's profile and producer, closed when it ends (producer first).
class ProbeSource {
public:
    // For an existing regular file: profile, producer, profile matched to
    // the source, producer again, and its properties.
    static std::expected<ProbeSource, MltError> open(const MltApi& api,
                                                     const std::filesystem::path& path);
    ProbeSource(ProbeSource&& other) noexcept;
    ProbeSource& operator=(ProbeSource&&) = delete;
    ProbeSource(const ProbeSource&) = delete;
    ProbeSource& operator=(const ProbeSource&) = delete;
    ~ProbeSource();

    MltProfile profile() const { return profile_; }
    MltProducer producer() const { return producer_; }
    MltProperties properties() const { return properties_; }
    // The path as handed to MLT.
    const std::string& resource() const { return resource_; }

private:
    explicit ProbeSource(const MltApi& api) : api_(&api) {}
    const MltApi* api_;
    MltProfile profile_ = nullptr;
    MltProducer producer_ = nullptr;
    MltProperties properties_ = nullptr;
    std::string resource_;
};

// "meta.media.{index}.{rest}".
std::string media_key(std::int32_t index, std::string_view rest);

}  // namespace tavik::mlt::media_probe
