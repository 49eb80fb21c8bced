#include "commands/native_drop_intake.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <glib.h>
#include <unicode/unistr.h>

#include "ai_studio/media_dir.hpp"
#include "ai_studio/media/media_files.hpp"
#include "graphics/graphic_document_tags.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/base64.hpp"
#include "utils/path_components.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::native_drop_intake {

namespace {

bool valid_utf8(std::string_view text) { return utils::lossy_utf8(text) == text; }

}  // namespace

// ---- the pasteboard ---------------------------------------------------------

std::optional<std::string_view> PasteboardItem::data_of(std::string_view type) const {
    for (const auto& [entry_type, data] : entries) {
        if (entry_type == type) return std::string_view(data);
    }
    return std::nullopt;
}

std::optional<std::string> PasteboardItem::string_of(std::string_view type) const {
    auto data = data_of(type);
    if (!data || !valid_utf8(*data)) return std::nullopt;
    return std::string(*data);
}

struct DragRecording::State {
    mutable std::mutex mutex;
    // The targets of the current drag in the order offered, and the data of
    // those that answered.
    std::vector<std::string> targets;
    std::vector<std::pair<std::string, std::string>> answers;
};

std::shared_ptr<DragRecording::State> DragRecording::make_state() { return std::make_shared<State>(); }

std::vector<std::string> DragRecording::begin(const std::vector<std::string>& targets) {
    std::vector<std::string> wanted;
    for (const auto& target : targets) {
        const bool known = target == "text/uri-list" || pasteboard_type_for_target(target);
        if (known && std::ranges::find(wanted, target) == wanted.end()) wanted.push_back(target);
    }
    const std::lock_guard guard(state_->mutex);
    state_->targets = wanted;
    state_->answers.clear();
    return wanted;
}

void DragRecording::received(std::string_view target, std::string_view bytes) {
    const std::lock_guard guard(state_->mutex);
    if (std::ranges::find(state_->targets, target) == state_->targets.end()) return;
    for (auto& [answered, data] : state_->answers) {
        if (answered == target) {
            data = bytes;
            return;
        }
    }
    state_->answers.emplace_back(std::string(target), std::string(bytes));
}

std::vector<PasteboardItem> DragRecording::items() const {
    std::vector<std::pair<std::string, std::string>> answers;
    {
        const std::lock_guard guard(state_->mutex);
        answers = state_->answers;
    }
    // One drag is one item; a URI list's further addresses are items of
    // their own, as a drag of several links is.
    std::vector<PasteboardItem> items(1);
    for (const auto& [target, data] : answers) {
        if (target == "text/uri-list") {
            const auto addresses = uri_list_entries(data);
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                if (i == 0) {
                    items.front().entries.emplace_back(std::string(kTypeUrl), addresses[i]);
                } else {
                    items.push_back(PasteboardItem{{{std::string(kTypeUrl), addresses[i]}}});
                }
            }
            continue;
        }
        const auto type = pasteboard_type_for_target(target);
        if (!type) continue;
        items.front().entries.emplace_back(std::string(*type), *type == kTypeHtml ? html_text_of(data) : data);
    }
    if (items.size() == 1 && items.front().entries.empty()) return {};
    return items;
}

DragRecording& drag_recording() {
    static DragRecording recording;
    return recording;
}

namespace {

std::mutex pasteboard_lock;
std::shared_ptr<const DragPasteboard>& installed_pasteboard() {
    static std::shared_ptr<const DragPasteboard> pasteboard;
    return pasteboard;
}

}  // namespace

void set_drag_pasteboard(std::shared_ptr<const DragPasteboard> pasteboard) {
    const std::lock_guard guard(pasteboard_lock);
    installed_pasteboard() = std::move(pasteboard);
}

std::vector<PasteboardItem> drag_items() {
    std::shared_ptr<const DragPasteboard> pasteboard;
    {
        const std::lock_guard guard(pasteboard_lock);
        pasteboard = installed_pasteboard();
    }
    return pasteboard ? pasteboard->items() : drag_recording().items();
}

std::optional<std::string_view> pasteboard_type_for_target(std::string_view target) {
    static constexpr std::pair<std::string_view, std::string_view> kTargets[] = {
        {"image/png", kTypePng},  {"image/jpeg", kTypeJpeg}, {"image/jpg", kTypeJpeg},
        {"image/gif", kTypeGif},  {"image/webp", kTypeWebp}, {"text/html", kTypeHtml},
        {"image/tiff", kTypeTiff},
    };
    for (const auto& [mime, type] : kTargets) {
        if (mime == target) return type;
    }
    return std::nullopt;
}

std::string html_text_of(std::string_view bytes) {
    const bool little = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const bool big = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    if (!little && !big) {
        if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        return utils::lossy_utf8(bytes);
    }
    icu::UnicodeString text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        text.append(static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b)));
    }
    std::string out;
    text.toUTF8String(out);
    // Some sources end the text with a NUL.
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

std::vector<std::string> uri_list_entries(std::string_view bytes) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto end = std::min(bytes.find('\n', at), bytes.size());
        std::string_view line = utils::trim_ascii_space(bytes.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#' || line.find('\0') != std::string_view::npos) continue;
        out.emplace_back(line);
    }
    return out;
}

// ---- pictures ---------------------------------------------------------------

std::optional<DragPicture> picture_from_item(const PasteboardItem& item) {
    static constexpr std::pair<std::string_view, std::string_view> kData[] = {
        {kTypePng, "png"}, {kTypeJpeg, "jpg"}, {kTypeGif, "gif"}, {kTypeWebp, "webp"}};
    for (const auto& [type, extension] : kData) {
        auto data = item.data_of(type);
        if (data && !data->empty()) {
            return PictureBytes{std::vector<std::uint8_t>(data->begin(), data->end()), std::string(extension)};
        }
    }
    if (auto html = item.string_of(kTypeHtml)) {
        if (auto address = img_src_from_html(*html)) return PictureAddress{std::move(*address)};
    }
    if (auto url = item.string_of(kTypeUrl)) {
        if (auto address = picture_url(*url)) return PictureAddress{std::move(*address)};
    }
    if (auto tiff = item.data_of(kTypeTiff)) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(tiff->data());
        if (auto png = tiff_to_png(std::span<const std::uint8_t>(first, tiff->size()))) {
            return PictureBytes{std::move(*png), "png"};
        }
    }
    return std::nullopt;
}

std::vector<DragPicture> read_drag_pictures(const std::vector<PasteboardItem>& items) {
    std::vector<DragPicture> out;
    for (const auto& item : items) {
        if (auto picture = picture_from_item(item)) out.push_back(std::move(*picture));
    }
    return out;
}

bool offers_picture(const std::vector<PasteboardItem>& items) {
    for (const auto& item : items) {
        for (auto type : {kTypePng, kTypeJpeg, kTypeGif, kTypeWebp}) {
            auto data = item.data_of(type);
            if (data && !data->empty()) return true;
        }
        if (auto html = item.string_of(kTypeHtml); html && img_src_from_html(*html)) return true;
        if (auto url = item.string_of(kTypeUrl); url && picture_url(*url)) return true;
        if (item.data_of(kTypeTiff)) return true;
    }
    return false;
}

std::optional<std::string> picture_ext_for_mime(std::string_view mime) {
    const std::string essence = utils::ascii_lower(utils::trim_ascii_space(mime.substr(0, mime.find(';'))));
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/jpg", "jpg"}, {"image/gif", "gif"}, {"image/webp", "webp"}};
    for (const auto& [type, extension] : kTypes) {
        if (essence == type) return std::string(extension);
    }
    return std::nullopt;
}

Result<std::vector<std::uint8_t>> bounded(std::vector<std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxDropBytes) {
        return std::unexpected(TavikError::edit_rejected("the dragged picture is " + std::to_string(bytes.size()) +
                                                         " bytes, outside 1..=" + std::to_string(kMaxDropBytes)));
    }
    return bytes;
}

Result<PictureBytes> decode_data_url(std::string_view address) {
    const auto comma = address.find(',');
    if (!address.starts_with("data:") || comma == std::string_view::npos) {
        return std::unexpected(TavikError::edit_rejected("the dragged picture address is malformed"));
    }
    const std::string_view header = address.substr(5, comma - 5);
    auto extension = picture_ext_for_mime(header);
    if (!extension) return std::unexpected(TavikError::edit_rejected("unsupported picture type: " + std::string(header)));
    if (!header.ends_with(";base64")) {
        return std::unexpected(TavikError::edit_rejected("the dragged picture is not base64 data"));
    }
    auto bytes = utils::base64_decode_strict(utils::trim_ascii_space(address.substr(comma + 1)));
    if (!bytes) return std::unexpected(TavikError::edit_rejected("the dragged picture is not base64: " + bytes.error()));
    return PictureBytes{std::move(*bytes), std::move(*extension)};
}

std::optional<std::string> img_src_from_html(std::string_view html) {
    for (const auto& tag : graphic_document::tags::start_tags(html)) {
        if (tag.name != "img") continue;
        auto src = tag.attr_value("src");
        if (!src) continue;
        const std::string trimmed(utils::trim_ascii_space(*src));
        if (trimmed.empty()) continue;
        const std::string lower = utils::ascii_lower(trimmed);
        if (lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("data:image/")) {
            return trimmed;
        }
    }
    return std::nullopt;
}

std::optional<std::string> picture_url(std::string_view text) {
    auto url = utils::parse_url(utils::trim_ascii_space(text));
    if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
    std::string last;
    for (const auto& segment : url->path) {
        if (!segment.empty()) last = segment;
    }
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string extension = utils::ascii_lower(std::string_view(last).substr(dot + 1));
    static constexpr std::string_view kExtensions[] = {"jpeg", "webp", "png", "jpg", "gif"};
    if (std::ranges::find(kExtensions, extension) == std::end(kExtensions)) return std::nullopt;
    return url->href();
}

// ---- files ------------------------------------------------------------------

std::vector<fs::path> transient_roots() {
    std::vector<fs::path> roots;
    if (const gchar* tmp = g_get_tmp_dir(); tmp != nullptr && *tmp != '\0') roots.emplace_back(tmp);
    return roots;
}

bool is_transient_path(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    const fs::path judged = [&] {
        std::error_code missing;
        fs::path canonical = fs::canonical(path, missing);
        return missing ? path : canonical;
    }();
    std::string rest;
    if (utils::strip_path_prefix(judged.native(), root.native(), rest)) return true;
    if (!ec && utils::strip_path_prefix(judged.native(), canonical_root.native(), rest)) return true;
    return std::ranges::any_of(judged, [](const fs::path& part) { return part == "TemporaryItems"; });
}

Result<fs::path> project_sources_dir(const types::ProjectState& project) {
    auto media = ai_studio::ai_studio_media_dir(project);
    if (!media) return std::unexpected(std::move(media.error()));
    return *media / "sources";
}

std::string unique_name(std::string_view stem, std::string_view extension) {
    const std::string cleaned = ai_studio_media::sanitize_file_name(stem).value_or("dropped");
    return cleaned + "-" + utils::Uuid::v4().to_simple_string().substr(0, 8) + "." + std::string(extension);
}

namespace {

runtime::Task<Result<fs::path>> sources_dir_of(state::app::AppState& state) {
    auto project = co_await state.project.project.read();
    co_return project_sources_dir(*project);
}

TavikError io_failure(const std::error_code& ec) { return TavikError::from_io(ec, os_error_text(ec.value())); }

// Copies one transient file into the drop folder; the path to answer.
runtime::Task<Result<std::string>> keep_transient(state::app::AppState& state, const fs::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
        co_return std::unexpected(io_failure(std::error_code(errno, std::generic_category())));
    }
    if (facts.st_size <= 0 || static_cast<std::uint64_t>(facts.st_size) > kMaxDropBytes) {
        co_return utils::lossy_utf8(path.native());
    }
    const std::string stem = utils::lossy_utf8(path.stem().native());
    std::string extension = path.extension().native();
    if (!extension.empty()) extension.erase(0, 1);
    extension = extension.empty() || !valid_utf8(extension) ? "bin" : utils::ascii_lower(extension);

    auto sources = co_await sources_dir_of(state);
    if (!sources) co_return std::unexpected(std::move(sources.error()));
    auto lock = co_await ai_studio_media::lock_media_workspace(sources->parent_path());
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    const fs::path destination = *sources / unique_name(stem, extension);
    std::error_code canonical_failed;
    fs::path source = fs::canonical(path, canonical_failed);
    if (canonical_failed) source = path;
    auto copy = [&]() -> Result<void> {
        std::error_code ec;
        fs::create_directories(*sources, ec);
        if (!ec) fs::copy_file(source, destination, fs::copy_options::none, ec);
        if (ec) return std::unexpected(io_failure(ec));
        return {};
    };
    auto copied = co_await runtime::spawn_blocking(std::move(copy));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    co_return utils::lossy_utf8(destination.native());
}

runtime::Task<Result<PictureBytes>> picture_bytes(DragPicture picture) {
    if (auto* bytes = std::get_if<PictureBytes>(&picture)) {
        auto checked = bounded(std::move(bytes->bytes));
        if (!checked) co_return std::unexpected(std::move(checked.error()));
        co_return PictureBytes{std::move(*checked), std::move(bytes->extension)};
    }
    const std::string address = std::get<PictureAddress>(picture).address;
    if (address.size() > 4 && address.starts_with("data:")) {
        auto decoded = decode_data_url(address);
        if (!decoded) co_return std::unexpected(std::move(decoded.error()));
        auto checked = bounded(std::move(decoded->bytes));
        if (!checked) co_return std::unexpected(std::move(checked.error()));
        co_return PictureBytes{std::move(*checked), std::move(decoded->extension)};
    }
    auto download = [address] { return download_picture(address); };
    co_return co_await runtime::spawn_blocking(std::move(download));
}

runtime::Task<Result<std::string>> keep_picture(state::app::AppState& state, PictureBytes picture) {
    const std::string name = unique_name("dropped", picture.extension);
    auto sources = co_await sources_dir_of(state);
    if (!sources) co_return std::unexpected(std::move(sources.error()));
    auto lock = co_await ai_studio_media::lock_media_workspace(sources->parent_path());
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    const fs::path destination = *sources / name;
    auto make_folder = [&]() -> Result<void> {
        std::error_code ec;
        fs::create_directories(*sources, ec);
        if (ec) return std::unexpected(io_failure(ec));
        return {};
    };
    auto made = co_await runtime::spawn_blocking(std::move(make_folder));
    if (!made) co_return std::unexpected(std::move(made.error()));
    std::string bytes(picture.bytes.begin(), picture.bytes.end());
    auto written = co_await utils::write_bytes_atomic(destination, std::move(bytes));
    if (!written) co_return std::unexpected(TavikError::io(written.error().to_string()));
    co_return utils::lossy_utf8(destination.native());
}

}  // namespace

runtime::Task<Result<std::vector<std::string>>> resolve_native_drop(std::shared_ptr<state::ProjectSession> session,
                                                                    std::vector<std::string> paths) {
    state::app::AppState& state = session->state();
    std::vector<std::string> out;
    if (!paths.empty()) {
        const auto roots = transient_roots();
        for (const auto& text : paths) {
            const fs::path path(text);
            const bool transient =
                std::ranges::any_of(roots, [&](const fs::path& root) { return is_transient_path(path, root); });
            if (!transient) {
                out.push_back(text);
                continue;
            }
            auto kept = co_await keep_transient(state, path);
            if (!kept) co_return std::unexpected(std::move(kept.error()));
            out.push_back(std::move(*kept));
        }
        co_return out;
    }
    // The pasteboard is read once, before the first picture is fetched.
    auto pictures = read_drag_pictures(drag_items());
    for (auto& picture : pictures) {
        auto bytes = co_await picture_bytes(std::move(picture));
        if (!bytes) co_return std::unexpected(std::move(bytes.error()));
        auto kept = co_await keep_picture(state, std::move(*bytes));
        if (!kept) co_return std::unexpected(std::move(kept.error()));
        out.push_back(std::move(*kept));
    }
    co_return out;
}

bool drag_pasteboard_offers_picture() { return offers_picture(drag_items()); }

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "resolve_native_drop", &resolve_native_drop,
                                       ipc::arg::session("state"), ipc::arg::json<std::vector<std::string>>("paths"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "drag_pasteboard_offers_picture", &drag_pasteboard_offers_picture);
}

}  // namespace tavik::commands::native_drop_intake
