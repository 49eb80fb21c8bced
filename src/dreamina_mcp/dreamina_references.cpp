#include "dreamina_mcp/dreamina_references.hpp"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "dreamina_mcp/dreamina_cli.hpp"
#include "dreamina_mcp/dreamina_reply.hpp"
#include "utils/libav.hpp"

namespace tavik::dreamina::references {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProbeBytes = 64 * 1024;
const std::string kRefused = "Dreamina reference must be an image, video or audio file";

std::optional<std::string> role_type(std::string_view role) {
    if (role == "start_image" || role == "end_image" || role == "image_references") return "image";
    if (role == "video_references") return "video";
    if (role == "audio_references") return "audio";
    return std::nullopt;
}

bool is_frame(const nlohmann::json& media) {
    const auto role = media.is_object() ? media.value("role", nlohmann::json()) : nlohmann::json();
    return role == "start_image" || role == "end_image";
}

bool name_in(std::string_view names, std::string_view list) {
    // An FFmpeg demuxer name may list several ("mov,mp4,m4a,3gp,3g2,mj2").
    std::size_t at = 0;
    while (at <= names.size()) {
        const auto comma = names.find(',', at);
        const auto one = names.substr(at, comma == std::string_view::npos ? names.npos : comma - at);
        for (std::size_t b = 0; b <= list.size();) {
            const auto space = list.find(' ', b);
            if (list.substr(b, space == std::string_view::npos ? list.npos : space - b) == one) return true;
            if (space == std::string_view::npos) break;
            b = space + 1;
        }
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return false;
}

struct Checked {
    std::uint64_t length = 0;
    std::string mtime;
};

// Follows links to the file itself, then checks what its bytes are.
std::expected<Checked, std::string> check_file(const std::string& path, const std::string& type) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return std::unexpected(fmt::format("Dreamina reference {}: {}", path, ec.message()));
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) {
        return std::unexpected(fmt::format("Dreamina reference {}: {}", path, std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Dreamina reference must be a file"));
    std::ifstream in(real, std::ios::binary);
    std::string head(kProbeBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto probed = probed_media_type(head);
    const bool fits = probed == type || (probed == "video" && type == "audio");
    if (!fits) return std::unexpected(kRefused);
    return Checked{static_cast<std::uint64_t>(st.st_size),
                   fmt::format("{}.{:09}", st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<std::string> probed_media_type(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    std::string buffer(bytes);
    buffer.append(AVPROBE_PADDING_SIZE, '\0');
    AVProbeData data{};
    data.filename = "";
    data.buf = reinterpret_cast<unsigned char*>(buffer.data());
    data.buf_size = static_cast<int>(bytes.size());
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&data, 1, &score);
    if (format == nullptr || score < AVPROBE_SCORE_EXTENSION) return std::nullopt;
    const std::string_view name = format->name;
    if (name.ends_with("_pipe") || name == "gif" || name == "image2") return "image";
    if (name_in(name, "mov mp4 matroska webm avi flv mpegts mpeg asf")) return "video";
    if (name_in(name, "mp3 wav flac aac ogg aiff w64")) return "audio";
    return std::nullopt;
}

std::expected<std::string, std::string> generation_mode(catalog::GenerationKind kind, const nlohmann::json& params) {
    const nlohmann::json medias =
        params.is_object() && params.contains("medias") && params["medias"].is_array() ? params["medias"]
                                                                                       : nlohmann::json::array();
    if (medias.empty()) return std::string(catalog::base_mode(kind));
    if (kind == catalog::GenerationKind::image) {
        return std::unexpected(std::string("Dreamina image references are not supported by this adapter"));
    }
    std::size_t frames = 0;
    for (const auto& media : medias) frames += is_frame(media) ? 1 : 0;
    if (frames > 0) {
        const bool first_is_start = medias[0].is_object() && medias[0].value("role", nlohmann::json()) == "start_image";
        if (frames == medias.size() && frames <= 2 && first_is_start) return std::string("first_last_frame");
        return std::unexpected(
            std::string("Dreamina requires a start frame followed by an optional end frame, without mixed references"));
    }
    for (const auto& media : medias) {
        const auto role = media.is_object() ? media.value("role", nlohmann::json()) : nlohmann::json();
        if (role != "image_references" && role != "video_references" && role != "audio_references") {
            return std::unexpected(std::string("Unsupported Dreamina reference role"));
        }
    }
    return std::string("m2v");
}

runtime::Task<std::expected<nlohmann::json, std::string>> prepare(std::string canvas_id, nlohmann::json params) {
    if (!params.is_object() || !params.contains("medias") || !params["medias"].is_array()) co_return params;
    for (auto& media : params["medias"]) {
        auto path = required_param(media, "value");
        if (!path) co_return std::unexpected(path.error());
        auto role = required_param(media, "role");
        if (!role) co_return std::unexpected(role.error());
        const auto type = role_type(*role);
        if (!type) co_return std::unexpected(std::string("Unsupported Dreamina reference role"));
        auto check = [path = *path, type = *type] { return check_file(path, type); };
        auto checked = co_await runtime::spawn_blocking(std::move(check));
        if (!checked) co_return std::unexpected(checked.error());
        const std::string key =
            fmt::format("{}:{}:{}:{}:{}", canvas_id, *type, *path, checked->length, checked->mtime);
        std::optional<std::string> resource;
        {
            auto state = dreamina::runtime();
            if (auto found = state->upload_cache.find(key); found != state->upload_cache.end()) resource = found->second;
        }
        if (!resource) {
            std::vector<std::string> words{"resource", "upload", "--project-id=" + canvas_id, "--file=" + *path,
                                           "--type=" + *type};
            auto uploaded = co_await run_cli(std::move(words), std::chrono::seconds(120));
            if (!uploaded) co_return std::unexpected(uploaded.error());
            nlohmann::json id;
            if (uploaded->is_object() && uploaded->contains("resourceId")) {
                id = (*uploaded)["resourceId"];
            } else if (uploaded->is_object() && uploaded->contains("resource") && (*uploaded)["resource"].is_object()) {
                id = (*uploaded)["resource"].value("resourceId", nlohmann::json());
            }
            if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
                co_return std::unexpected("Dreamina reference upload returned no resource ID: " +
                                          uploaded->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            }
            resource = id.get<std::string>();
            dreamina::runtime()->upload_cache[key] = *resource;
        }
        media["value"] = "res:" + *resource;
    }
    co_return params;
}

nlohmann::json catalog_media(const nlohmann::json& record) {
    nlohmann::json rows = nlohmann::json::array();
    if (!record.is_object() || !record.contains("modes") || !record["modes"].is_array()) return rows;
    for (const auto& mode : record["modes"]) {
        if (!mode.is_object() || mode.value("name", nlohmann::json()) != "m2v") continue;
        const auto refs = mode.value("references", nlohmann::json());
        if (!refs.is_object() || !refs.contains("types") || !refs["types"].is_array()) continue;
        for (const auto& type : refs["types"]) {
            const auto media = type.is_object() ? type.value("mediaType", nlohmann::json()) : nlohmann::json();
            if (media != "image" && media != "video" && media != "audio") continue;
            rows.push_back({{"max", type.value("max", nlohmann::json())},
                            {"roles", {media.get<std::string>() + "_references"}},
                            {"type", media}});
        }
    }
    return rows;
}

std::optional<std::uint64_t> catalog_total(const nlohmann::json& record, catalog::GenerationKind kind) {
    if (kind == catalog::GenerationKind::image || !record.is_object() || !record.contains("modes") ||
        !record["modes"].is_array()) {
        return std::nullopt;
    }
    for (const auto& mode : record["modes"]) {
        if (!mode.is_object() || mode.value("name", nlohmann::json()) != "m2v") continue;
        const auto refs = mode.value("references", nlohmann::json());
        const auto max = refs.is_object() ? refs.value("max", nlohmann::json()) : nlohmann::json();
        if (max.is_number_unsigned()) return max.get<std::uint64_t>();
        return std::nullopt;
    }
    return std::nullopt;
}

bool has_end_frame(const nlohmann::json& mode) {
    if (!mode.is_object() || mode.value("name", nlohmann::json()) != "first_last_frame") return false;
    const auto refs = mode.value("references", nlohmann::json());
    const auto max = refs.is_object() ? refs.value("max", nlohmann::json()) : nlohmann::json();
    return max.is_number_unsigned() && max.get<std::uint64_t>() > 1;
}

}  // namespace tavik::dreamina::references
