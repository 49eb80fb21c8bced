#include "support/probed_media.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/shell_command.hpp"

namespace tavik::test {

namespace {

using nlohmann::json;

double ratio(const std::string& text, char separator) {
    const auto at = text.find(separator);
    if (at == std::string::npos) return std::strtod(text.c_str(), nullptr);
    const double num = std::strtod(text.substr(0, at).c_str(), nullptr);
    const double den = std::strtod(text.substr(at + 1).c_str(), nullptr);
    return den != 0 ? num / den : 0;
}

std::string text_of(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

types::ColorPrimaries primaries_of(const std::string& tag) {
    using P = types::ColorPrimaries;
    if (tag == "bt709") return P::Bt709;
    if (tag == "bt2020") return P::Bt2020;
    if (tag == "smpte170m") return P::Bt601_525;
    if (tag == "bt470bg") return P::Bt601_625;
    if (tag == "smpte431") return P::DciP3;
    if (tag == "smpte432") return P::DisplayP3;
    return P::Unknown;
}

types::ColorTransfer transfer_of(const std::string& tag) {
    using T = types::ColorTransfer;
    if (tag == "bt709") return T::Bt1886;
    if (tag == "iec61966-2-1") return T::Srgb;
    if (tag == "linear") return T::Linear;
    if (tag == "gamma22") return T::Gamma22;
    if (tag == "gamma28") return T::Gamma28;
    if (tag == "smpte2084") return T::Pq;
    if (tag == "arib-std-b67") return T::Hlg;
    return T::Unknown;
}

}  // namespace

bool make_media_with_ffmpeg(const std::filesystem::path& output, const std::string& arguments) {
    std::error_code ignored;
    if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), ignored);
    return shell_output("ffmpeg -y -v error " + arguments + " " + shell_quote(output.string()) + " 2>/dev/null")
        .has_value();
}

std::optional<types::MediaItem> probe_media_item(const std::filesystem::path& file) {
    const auto out =
        shell_output("ffprobe -v error -of json -show_streams -show_format " + shell_quote(file.string()));
    if (!out) return std::nullopt;
    const json probe = json::parse(*out, nullptr, false);
    if (probe.is_discarded()) return std::nullopt;

    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = file.string();
    item.file_name = file.filename().string();
    types::MediaInfo& info = item.media_info;
    if (const auto format = probe.find("format"); format != probe.end()) {
        info.duration = std::strtod(text_of(*format, "duration").c_str(), nullptr);
    }
    bool have_video = false;
    for (const json& stream : probe.value("streams", json::array())) {
        const std::string type = text_of(stream, "codec_type");
        if (type == "video" && !have_video) {
            have_video = true;
            info.codec_video = text_of(stream, "codec_name");
            info.width = stream.value("width", 0U);
            info.height = stream.value("height", 0U);
            const double sar = ratio(text_of(stream, "sample_aspect_ratio"), ':');
            info.pixel_aspect_ratio = sar > 0 ? sar : 1.0;
            const double average = ratio(text_of(stream, "avg_frame_rate"), '/');
            info.fps = average > 0 ? average : ratio(text_of(stream, "r_frame_rate"), '/');
            for (const json& side : stream.value("side_data_list", json::array())) {
                if (side.contains("rotation") && side["rotation"].is_number()) {
                    // ffprobe gives the display matrix's angle counter-clockwise.
                    const int degrees = -static_cast<int>(std::lround(side["rotation"].get<double>()));
                    item.display_rotation_degrees = static_cast<std::int16_t>(((degrees % 360) + 360) % 360);
                }
            }
            if (item.display_rotation_degrees % 180 == 90) {
                std::swap(info.width, info.height);
                info.pixel_aspect_ratio = 1.0 / info.pixel_aspect_ratio;
            }
            const std::string primaries = text_of(stream, "color_primaries");
            const std::string transfer = text_of(stream, "color_transfer");
            if (!primaries.empty() || !transfer.empty()) {
                types::ColorSpace space;
                space.primaries = primaries_of(primaries);
                space.transfer = transfer_of(transfer);
                space.range = text_of(stream, "color_range") == "pc" ? types::ColorRange::Full
                                                                      : types::ColorRange::Limited;
                item.color.source = space;
            }
        } else if (type == "audio" && !info.has_audio) {
            info.has_audio = true;
            info.codec_audio = text_of(stream, "codec_name");
            info.channels = stream.value("channels", 0U);
            info.sample_rate = static_cast<std::uint32_t>(std::strtoul(text_of(stream, "sample_rate").c_str(), nullptr, 10));
        }
    }
    return item;
}

std::string ffprobe_video_entry(const std::filesystem::path& file, const std::string& entry) {
    auto out = shell_output("ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                            " -of default=noprint_wrappers=1:nokey=1 " + shell_quote(file.string()));
    if (!out) return {};
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    return *out;
}

}  // namespace tavik::test
