#include "agent/tools/web_reference.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_web.hpp"
#include "agent/tools/web_address.hpp"
#include "agent/tools/web_pictures.hpp"
#include "runtime/oneshot.hpp"
#include "utils/atomic_write.hpp"
#include "utils/gumbo_flat.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/read_file.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::web_reference {

namespace {

using FetchedPicture = std::pair<std::string, std::string>;  // bytes, extension

// A candidate picture: checked, fetched and usable, or nothing. A refusal
// or a failed fetch only moves on to the next candidate.
runtime::Task<std::optional<FetchedPicture>> fetch_usable(std::string address, web::RequestOptions options) {
    auto checked = web::validate_public_http_url(address);
    if (!checked) co_return std::nullopt;
    auto request = web::request_public(std::move(*checked), std::move(options));
    auto fetched = co_await std::move(request);
    if (!fetched) co_return std::nullopt;
    auto extension = usable(fetched->body);
    if (!extension) co_return std::nullopt;
    co_return FetchedPicture{std::move(fetched->body), std::move(*extension)};
}

runtime::Task<Result<std::filesystem::path>> save_reference_picture(std::filesystem::path folder, std::string key,
                                                                    FetchedPicture picture) {
    std::filesystem::path path = folder / (key + "." + picture.second);
    auto writing = utils::write_bytes_atomic(path, std::move(picture.first));
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(TavikError::io("web reference picture: " + written.error().to_string()));
    co_return path;
}

// The first usable picture among the page's own, in page order.
runtime::Task<std::optional<FetchedPicture>> page_candidate(const web::WebResponse& page,
                                                            const Services& services) {
    const nlohmann::json listed = web_pictures::page_pictures(utils::lossy_utf8(page.body), page.url);
    std::vector<std::string> candidates;
    for (const auto& entry : listed) {
        if (candidates.size() >= kPageCandidates) break;
        const auto url = entry.find("url");
        if (url == entry.end() || !url->is_string()) continue;
        const std::string& address = url->get_ref<const std::string&>();
        candidates.push_back(pinterest::large_image(address, services.pinterest).value_or(address));
    }
    for (const std::string& candidate : candidates) {
        auto trying = fetch_usable(candidate, services.request);
        auto picture = co_await std::move(trying);
        if (picture) co_return picture;
    }
    co_return std::nullopt;
}

// The first usable picture an image search for the title finds on the
// page's own site.
runtime::Task<std::optional<FetchedPicture>> search_candidate(std::string url, std::string title,
                                                              const Services& services) {
    const auto page_site = site(url);
    if (!page_site) co_return std::nullopt;
    auto address = web::search_address(title, services.image_search);
    if (!address) co_return std::nullopt;
    auto request = web::request_public(std::move(*address), services.request);
    auto results = co_await std::move(request);
    if (!results) co_return std::nullopt;
    std::vector<IndexedPicture> hits;
    for (IndexedPicture& hit : indexed_pictures(utils::lossy_utf8(results->body))) {
        if (hits.size() >= kSearchHits) break;
        if (site(hit.purl) == page_site) hits.push_back(std::move(hit));
    }
    for (const IndexedPicture& hit : hits) {
        for (const std::string* candidate : {&hit.murl, &hit.turl}) {
            auto trying = fetch_usable(*candidate, services.request);
            auto picture = co_await std::move(trying);
            if (picture) co_return picture;
        }
    }
    co_return std::nullopt;
}

runtime::Task<void> send_pin_preview(pinterest::PinPicture pin, std::filesystem::path folder, Services services,
                                     runtime::OneShotSender<std::optional<WebReferencePreview>> done) {
    auto making = saved_pin_preview(std::move(pin), std::move(folder), std::move(services));
    auto made = co_await std::move(making);
    done.send(std::move(made));
}

// Each pin's preview, at most kPinsInFlight fetched at once, in board order;
// pins that gave nothing are left out.
runtime::Task<std::vector<WebReferencePreview>> pin_previews(std::vector<pinterest::PinPicture> pins,
                                                             std::filesystem::path folder, const Services& services) {
    using Receiver = runtime::OneShotReceiver<std::optional<WebReferencePreview>>;
    std::vector<Receiver> pending;
    pending.reserve(pins.size());
    auto start = [&](std::size_t i) {
        auto channel = runtime::oneshot<std::optional<WebReferencePreview>>();
        pending.push_back(std::move(channel.second));
        runtime::spawn(send_pin_preview(pins[i], folder, services, std::move(channel.first)));
    };
    std::size_t started = 0;
    while (started < pins.size() && started < kPinsInFlight) start(started++);
    std::vector<WebReferencePreview> previews;
    for (std::size_t done = 0; done < pins.size(); ++done) {
        auto receiving = pending[done].receive();
        auto got = co_await std::move(receiving);
        if (started < pins.size()) start(started++);
        if (got && *got) previews.push_back(std::move(**got));
    }
    co_return previews;
}

}  // namespace

std::string cache_key(std::string_view address, const pinterest::Settings& settings) {
    const auto url = utils::parse_url(address);
    if (url && url->host && pinterest::on_site(*url->host, settings)) {
        return utils::blake3_hex("large-v1:" + std::string(address));
    }
    return utils::blake3_hex(address);
}

std::string pin_key(std::string_view image) { return utils::blake3_hex("pin-v1:" + std::string(image)); }

std::optional<std::filesystem::path> saved_picture(const std::filesystem::path& folder, std::string_view key) {
    for (const char* extension : {"jpg", "png", "webp", "gif"}) {
        std::filesystem::path path = folder / (std::string(key) + "." + extension);
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

std::optional<std::string> usable(std::string_view bytes) {
    auto format = web_pictures::picture_format(bytes);
    if (!format || *format == "svg") return std::nullopt;
    const auto size = web_pictures::raster_size(bytes);
    if (!size || size->width < kMinWidth || size->height < kMinHeight) return std::nullopt;
    return format;
}

std::optional<std::string> site(std::string_view address) {
    const auto url = utils::parse_url(address);
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    std::string_view host = *url->host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    return std::string(host);
}

std::vector<IndexedPicture> indexed_pictures(std::string_view html) {
    std::vector<IndexedPicture> hits;
    const utils::gumbo_flat::Parsed parsed(utils::lossy_utf8(html));
    const GumboNode* document = parsed.document();
    if (document == nullptr) return hits;
    utils::gumbo_flat::for_each_element(*document, [&](const GumboNode& element) {
        if (element.v.element.tag != GUMBO_TAG_A || !utils::gumbo_flat::has_class(element, "iusc")) return true;
        const GumboAttribute* m = gumbo_get_attribute(&element.v.element.attributes, "m");
        if (m == nullptr) return true;
        const auto data = json::parse_value(m->value);
        if (!data || !data->is_object()) return true;
        IndexedPicture hit;
        for (auto [key, field] : {std::pair{"purl", &hit.purl}, std::pair{"murl", &hit.murl},
                                  std::pair{"turl", &hit.turl}}) {
            const auto found = data->find(key);
            if (found == data->end() || !found->is_string()) return true;
            *field = found->get<std::string>();
        }
        hits.push_back(std::move(hit));
        return true;
    });
    return hits;
}

runtime::Task<Result<std::optional<std::filesystem::path>>> preview_in(std::filesystem::path folder, std::string url,
                                                                        std::optional<std::string> title,
                                                                        Services services) {
    const std::string key = cache_key(url, services.pinterest);
    if (auto cached = saved_picture(folder, key)) co_return *cached;

    std::optional<FetchedPicture> found;
    if (auto checked = web::validate_public_http_url(url)) {
        auto request = web::request_public(std::move(*checked), services.request);
        auto page = co_await std::move(request);
        if (page) {
            if (auto extension = usable(page->body)) {
                found = FetchedPicture{std::move(page->body), std::move(*extension)};
            } else {
                auto looking = page_candidate(*page, services);
                found = co_await std::move(looking);
            }
        }
    }
    if (!found && title) {
        const std::string trimmed(utils::trim_unicode_space(*title));
        if (!trimmed.empty()) {
            auto searching = search_candidate(url, trimmed, services);
            found = co_await std::move(searching);
        }
    }
    if (!found) co_return std::optional<std::filesystem::path>{};
    auto saving = save_reference_picture(std::move(folder), key, std::move(*found));
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return std::optional<std::filesystem::path>(std::move(*saved));
}

runtime::Task<std::optional<WebReferencePreview>> saved_pin_preview(pinterest::PinPicture pin,
                                                                   std::filesystem::path folder, Services services) {
    const std::string key = pin_key(pin.image);
    std::optional<std::filesystem::path> path = saved_picture(folder, key);
    if (!path) {
        auto trying = fetch_usable(pin.image, services.request);
        auto picture = co_await std::move(trying);
        if (!picture) co_return std::nullopt;
        auto saving = save_reference_picture(std::move(folder), key, std::move(*picture));
        auto saved = co_await std::move(saving);
        if (!saved) co_return std::nullopt;
        path = std::move(*saved);
    }
    co_return WebReferencePreview{utils::lossy_utf8(path->string()), std::move(pin.page), std::move(pin.title)};
}

runtime::Task<Result<std::vector<WebReferencePreview>>> previews_in(std::filesystem::path folder, std::string url,
                                                                    std::string title, Services services) {
    auto checked = web::validate_public_http_url(url);
    if (!checked) co_return std::unexpected(TavikError::edit_rejected(std::move(checked.error())));
    const std::string address = checked->href();
    if (pinterest::is_board(address, services.pinterest)) {
        auto request = web::request_public(std::move(*checked), services.request);
        auto page = co_await std::move(request);
        if (page) {
            auto pins = pinterest::board_pictures(utils::lossy_utf8(page->body), address, title, services.pinterest);
            auto fetching = pin_previews(std::move(pins), folder, services);
            auto previews = co_await std::move(fetching);
            if (!previews.empty()) co_return previews;
        }
    }
    auto single = preview_in(std::move(folder), url, title, services);
    auto found = co_await std::move(single);
    if (!found) co_return std::unexpected(std::move(found.error()));
    std::vector<WebReferencePreview> previews;
    if (*found) previews.push_back(WebReferencePreview{utils::lossy_utf8((*found)->string()), url, title});
    co_return previews;
}

Result<std::pair<std::string, std::string>> saved_for_import(const std::filesystem::path& folder,
                                                             const std::filesystem::path& path) {
    const TavikError outside = TavikError::edit_rejected("the picture is not a saved web reference");
    std::error_code ec;
    const std::filesystem::path canonical_folder = std::filesystem::canonical(folder, ec);
    if (ec) return std::unexpected(outside);
    const std::filesystem::path canonical_path = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(outside);
    auto inside = canonical_path.begin();
    for (const auto& part : canonical_folder) {
        if (inside == canonical_path.end() || *inside != part) return std::unexpected(outside);
        ++inside;
    }
    auto bytes = utils::read_file_bytes(canonical_path, web::kMaxWebBody);
    if (!bytes) return std::unexpected(bytes.error().to_tavik_error());
    auto format = web_pictures::picture_format(*bytes);
    if (!format || *format == "svg") {
        return std::unexpected(TavikError::edit_rejected("the saved web picture is not an image"));
    }
    return std::pair{std::move(*bytes), std::move(*format)};
}

}  // namespace tavik::commands::agent_tools::web_reference
