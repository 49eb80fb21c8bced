#include "agent/tools/tools_graphics_assets.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools_graphics.hpp"
#include "agent/tools/web_address.hpp"
#include "agent/tools/web_pictures.hpp"
#include "agent/tools/web_test_hosts.hpp"
#include "agent/tools/workspace_path.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"
#include "html_engine/sandbox.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "utils/atomic_write.hpp"
#include "utils/exception_text.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::tools_graphics_assets {

namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;

// The cache subfolder under which each SVG gets a private folder of its own.
constexpr std::string_view kSvgPagesFolder = "svg-pages";
// The copy of the SVG beside its page: a fixed name, never one from the web.
constexpr std::string_view kSvgCopyName = "picture.svg";

TavikError assets_rejected(std::string message) {
    return TavikError(error_kind::AgentToolRejected{std::move(message)});
}

int asset_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool asset_has_html_tag(std::string_view body) {
    std::string text = utils::lossy_utf8(body);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text.find("<html") != std::string::npos;
}

std::expected<void, std::string> asset_write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("cannot write " + utils::lossy_utf8(path.string()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + utils::lossy_utf8(path.string()));
    return {};
}

// The private folder of one rasterising, removed with everything in it when
// the rasterising ends however it ends. The engine's open page of it is not
// invalidated (that opens it again): it leaves the engine's few open pages
// as other graphics are drawn.
struct SvgScratch {
    fs::path folder;
    ~SvgScratch() {
        if (folder.empty()) return;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

nlohmann::json asset_optional_number(const std::optional<std::uint32_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string percent_decoded(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = asset_hex_value(text[i + 1]);
            const int low = asset_hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(c == '_' ? ' ' : c);
    }
    return utils::lossy_utf8(bytes);
}

std::string picture_stem(const utils::Url& final_address, const std::optional<std::string>& name) {
    std::string base;
    if (name) {
        base = *name;
    } else {
        const std::string path = final_address.pathname();
        const std::size_t slash = path.rfind('/');
        std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
        if (const std::size_t dot = segment.rfind('.'); dot != std::string::npos) segment.resize(dot);
        base = std::move(segment);
    }
    return tools_graphics::file_stem(percent_decoded(base));
}

std::string svg_page(std::string_view picture_url) {
    return fmt::format(
        "<!doctype html><html><body style=\"margin:0;background:transparent\"><div data-composition-id=\"svg\" "
        "data-width=\"{0}\" data-height=\"{0}\" data-duration=\"1\" style=\"width:{0}px;height:{0}px;display:flex;"
        "align-items:center;justify-content:center\"><img src=\"{1}\" style=\"max-width:100%;max-height:100%\">"
        "</div></body></html>",
        kSvgRasterSide, picture_url);
}

std::expected<std::string, std::string> rasterize_svg(std::string_view svg) {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(cache.error().to_string());
    auto pages = utils::ensure_private_dir(*cache / kSvgPagesFolder);
    if (!pages) return std::unexpected(pages.error().to_string());
    const std::string id = utils::Uuid::v4().to_string();
    SvgScratch scratch;
    auto folder = utils::ensure_private_dir(*pages / id);
    if (!folder) return std::unexpected(folder.error().to_string());
    scratch.folder = *folder;
    const fs::path copy = *folder / kSvgCopyName;
    if (auto written = asset_write_file(copy, svg); !written) return std::unexpected(std::move(written.error()));
    const fs::path page = *folder / fmt::format("tavik-svg-{}.html", id);
    if (auto written = asset_write_file(page, svg_page(html_engine_sandbox::file_url(copy))); !written) {
        return std::unexpected(std::move(written.error()));
    }
    auto frame = frames::required_frame(0, [&page] { return frames::render_placed_result(page, std::nullopt, 0); });
    if (!frame) return std::unexpected(std::move(frame.error()));
    std::optional<frames::Png> png = frames::png_with_alpha_trimmed(*frame);
    if (!png) return std::unexpected(std::string("the SVG frame at composition time 0 s could not be encoded"));
    return std::string(png->begin(), png->end());
}

runtime::Task<std::expected<std::string, std::string>> svg_png(std::string svg) {
    std::expected<std::expected<std::string, std::string>, std::string> done = std::unexpected(std::string());
    try {
        auto working = runtime::spawn_blocking([svg = std::move(svg)]() { return rasterize_svg(svg); });
        std::expected<std::string, std::string> drawn = co_await std::move(working);
        done = std::move(drawn);
    } catch (...) {
        done = std::unexpected(utils::exception_text(std::current_exception(), "unknown failure"));
    }
    if (!done) co_return std::unexpected("SVG rasterization worker: " + done.error());
    co_return std::move(*done);
}

runtime::Task<Result<std::string>> fetch_image(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                               std::string url, std::optional<std::string> name,
                                               FetchServices services) {
    // 1. The address and its answer, after redirects.
    auto checked = web::validate_public_http_url(url);
    if (!checked) co_return std::unexpected(assets_rejected(std::move(checked.error())));
    auto fetching = web::request_public(std::move(*checked), std::move(services.request));
    std::expected<web::WebResponse, std::string> fetched = co_await std::move(fetching);
    if (!fetched) co_return std::unexpected(assets_rejected(std::move(fetched.error())));
    const utils::Url& final_address = fetched->url;
    const std::string& body = fetched->body;

    // 2–4. A picture by its content, else a page, else neither.
    const std::optional<std::string> format = web_pictures::picture_format(body);
    if (!format) {
        if (!asset_has_html_tag(body)) {
            co_return std::unexpected(assets_rejected(
                final_address.href() + " is neither a picture (png, jpg, webp, gif, svg) nor a page"));
        }
        nlohmann::json page = nlohmann::json::object();
        page["page"] = final_address.href();
        page["images"] = web_pictures::page_pictures(body, final_address);
        co_return page.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    // The size from the header alone, checked before anything is written or
    // decoded. A raster whose size does not read cannot be held to the
    // bound, and the decoders are more forgiving than the header reader (a
    // JPEG with a stray byte before its frame header still decodes, at
    // whatever size it claims): it is refused like one over the bound.
    const std::optional<utils::ImageHeaderSize> size = web_pictures::raster_size(body);
    if (!size && *format != "svg") {
        co_return std::unexpected(assets_rejected(fmt::format(
            "{} is a {} picture whose size cannot be read from its header", final_address.href(), *format)));
    }
    if (size && std::uint64_t{size->width} * size->height > kMaxPicturePixels) {
        co_return std::unexpected(assets_rejected(fmt::format("{} claims {} × {} pixels, more than a graphic can show",
                                                              final_address.href(), size->width, size->height)));
    }

    // 3. Kept unchanged in Graphics/assets under a free name.
    if (!state) co_return std::unexpected(assets_rejected("no project open"));
    auto rooting = workspace_path::workspace_root(*state);
    Result<fs::path> root = co_await std::move(rooting);
    if (!root) co_return std::unexpected(std::move(root.error()));
    const fs::path folder = *root / tools_graphics::kGraphicsFolder / kAssetsFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, "create " + folder.string() + ": " + ec.message()));
    const std::string stem = picture_stem(final_address, name);
    // The name is reserved, not only looked up: the write below replaces
    // whatever its path holds, so two fetches of one name at once would
    // otherwise both take it and the later one overwrite the earlier.
    const auto reserved = tools_graphics::reserve_unused_path(folder, stem, *format);
    if (!reserved) co_return std::unexpected(TavikError::io("reserve a name in " + folder.string() + ": " + reserved.error()));
    const fs::path kept = *reserved;
    auto writing = utils::write_bytes_atomic(kept, body);
    utils::AtomicWriteResult written = co_await std::move(writing);
    if (!written) {
        std::error_code ignored;
        fs::remove(kept, ignored);
        co_return std::unexpected(written.error().to_tavik_error());
    }

    // The bin copy: an SVG as the PNG the engine draws of it.
    std::expected<std::string, std::string> media_id = std::unexpected(std::string());
    if (*format == "svg") {
        auto drawing = svg_png(body);
        std::expected<std::string, std::string> png = co_await std::move(drawing);
        if (!png) {
            media_id = std::unexpected(std::move(png.error()));
        } else {
            auto copying = tools_graphics::bin_copy(app, state, stem, std::move(*png), "png", services.import);
            media_id = co_await std::move(copying);
        }
    } else {
        auto copying = tools_graphics::bin_copy(app, state, stem, body, *format, services.import);
        media_id = co_await std::move(copying);
    }

    nlohmann::json result = nlohmann::json::object();
    const std::string path_text = utils::lossy_utf8(kept.string());
    result["path"] = path_text;
    result["file_url"] = html_engine_sandbox::file_url(kept);
    result["format"] = *format;
    result["width"] = asset_optional_number(size ? std::optional<std::uint32_t>(size->width) : std::nullopt);
    result["height"] = asset_optional_number(size ? std::optional<std::uint32_t>(size->height) : std::nullopt);
    result["media_id"] = media_id ? nlohmann::json(*media_id) : nlohmann::json(nullptr);
    result["bin_error"] = media_id ? nlohmann::json(nullptr) : nlohmann::json(media_id.error());
    co_return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<ToolOutcome> run_fetch_image(ToolCall call) {
    auto read = json::from_text<FetchImageArgs>(call.args);
    if (!read) {
        co_return ToolOutcome{tool_result::error_json("invalid args for fetch_image: " + read.error().to_string()),
                              true};
    }
    if (call.app == nullptr) co_return ToolOutcome{tool_result::error_json("no project open"), true};
    FetchServices services;
    // Names an end-to-end test serves from this machine; nothing otherwise.
    web::apply_loopback_test_hosts(services.request);
    auto fetching = fetch_image(*call.app, std::move(call.state), std::move(read->url), std::move(read->name),
                                std::move(services));
    Result<std::string> text = co_await std::move(fetching);
    if (!text) co_return ToolOutcome{tool_result::tool_error_json(text.error()), true};
    co_return ToolOutcome{std::move(*text), false};
}

}  // namespace tavik::commands::agent_tools::tools_graphics_assets

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::tools_graphics_assets::FetchImageArgs);
