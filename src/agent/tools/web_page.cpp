#include "agent/tools/web_page.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>
#include <vector>

#include "agent/tools/web_pictures.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

constexpr const char* kSavedPictureNext =
    "To use it as a reference, create_node kind media-source with file_path set to this path, then connect it. "
    "Set place_on_canvas=true when the user asks for a canvas node; the Workspace copies and, for a Team, "
    "publishes it before saving. In the editor, import_media also takes it. Keep the url as its source.";

char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The position of `needle` (lower-case ASCII) in `text` ignoring ASCII case.
std::size_t find_folded(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower_ascii_char(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

bool is_space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A tag starting at `at` (just after "<"): its name lower-cased and where
// the tag ends (after ">").
struct TagSpan {
    std::string name;
    bool closing = false;
    std::size_t attributes = 0;  // start of the attribute text
    std::size_t end = 0;
};

std::optional<TagSpan> tag_at(std::string_view html, std::size_t at) {
    TagSpan tag;
    std::size_t i = at;
    if (i < html.size() && html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) || html[i] == '-' || html[i] == ':')) {
        tag.name.push_back(lower_ascii_char(html[i++]));
    }
    if (tag.name.empty()) return std::nullopt;
    tag.attributes = i;
    char quote = 0;
    for (; i < html.size(); ++i) {
        if (quote != 0) {
            if (html[i] == quote) quote = 0;
        } else if (html[i] == '"' || html[i] == '\'') {
            quote = html[i];
        } else if (html[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
    }
    tag.end = html.size();
    return tag;
}

bool block_element(std::string_view name) {
    static constexpr std::string_view kBlocks[] = {"p",  "div", "br", "li", "tr", "h1", "h2", "h3", "h4",
                                                   "h5", "h6",  "ul", "ol", "table", "section", "article",
                                                   "header", "footer", "blockquote", "pre", "hr", "title"};
    for (std::string_view block : kBlocks) {
        if (name == block) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> element_text(std::string_view html, std::string_view tag) {
    const std::string open = "<" + std::string(tag);
    for (std::size_t at = find_folded(html, open); at != std::string_view::npos; at = find_folded(html, open, at + 1)) {
        auto span = tag_at(html, at + 1);
        if (!span || span->closing || span->name != tag) continue;
        const std::size_t close = find_folded(html, "</" + std::string(tag), span->end);
        return std::string(html.substr(span->end, (close == std::string_view::npos ? html.size() : close) - span->end));
    }
    return std::nullopt;
}

std::string normalize_whitespace(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    bool pending_space = false;
    while (at < text.size()) {
        if (const std::size_t n = utils::unicode_space_at(text, at)) {
            pending_space = !out.empty();
            at += n;
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(text[at++]);
    }
    return out;
}

std::string decode_basic_entities(std::string_view text) {
    std::string out(text);
    for (auto [entity, plain] : {std::pair{"&amp;", "&"}, std::pair{"&quot;", "\""}, std::pair{"&#39;", "'"},
                                 std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}}) {
        const std::string_view from = entity;
        std::string replaced;
        std::size_t at = 0;
        for (std::size_t hit = out.find(from); hit != std::string::npos; hit = out.find(from, at)) {
            replaced.append(out, at, hit - at);
            replaced += plain;
            at = hit + from.size();
        }
        replaced.append(out, at, std::string::npos);
        out = std::move(replaced);
    }
    return out;
}

std::string bounded_text(std::string_view text, std::size_t chars) {
    return std::string(text.substr(0, utils::utf8_offset(text, chars)));
}

std::string html_to_text(std::string_view html) {
    std::string out;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            out.push_back(html[i++]);
            continue;
        }
        if (html.substr(i).starts_with("<!--")) {
            const std::size_t close = html.find("-->", i + 4);
            i = close == std::string_view::npos ? html.size() : close + 3;
            continue;
        }
        auto tag = tag_at(html, i + 1);
        if (!tag) {
            if (i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?')) {
                const std::size_t close = html.find('>', i);
                i = close == std::string_view::npos ? html.size() : close + 1;
                continue;
            }
            out.push_back(html[i++]);
            continue;
        }
        i = tag->end;
        if (!tag->closing && (tag->name == "script" || tag->name == "style" || tag->name == "noscript" ||
                              tag->name == "template" || tag->name == "head" || tag->name == "title")) {
            // The title is reported apart; scripts, styles and the rest of
            // `head` are no page text.
            const std::size_t close = find_folded(html, "</" + tag->name, i);
            i = close == std::string_view::npos ? html.size() : html.find('>', close) + 1;
            if (i == 0) i = html.size();
            continue;
        }
        if (block_element(tag->name)) out.push_back('\n');
        else out.push_back(' ');
    }
    return out;
}

std::string page_result(std::string_view body, const utils::Url& url) {
    const std::string html = utils::lossy_utf8(body);
    const std::string title = decode_basic_entities(element_text(html, "title").value_or(""));
    const std::string text = bounded_text(decode_basic_entities(normalize_whitespace(html_to_text(html))), kPageTextChars);
    // Keys in the page result's own order.
    nlohmann::ordered_json out;
    out["url"] = url.href();
    out["title"] = title;
    out["text"] = text;
    nlohmann::json images = web_pictures::page_pictures(html, url);
    if (!images.empty()) out["images"] = std::move(images);
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, std::string> save_image(const utils::Url& url, std::string_view bytes,
                                                   std::string_view format, const std::filesystem::path& folder) {
    // The size comes from the header alone; bytes whose header cannot be
    // read are no picture, whatever their first bytes promised.
    const auto size = web_pictures::raster_size(bytes);
    if (!size) return std::unexpected("not a readable picture");
    // Named by the content, so fetching the same picture again rewrites one file.
    const std::string name = "web-" + utils::sha256_hex(bytes).substr(0, 16) + "." + std::string(format);
    // An empty folder would put the picture in the working folder.
    if (folder.empty()) return std::unexpected(std::string("cannot save picture: no folder for pictures"));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot save picture: " + ec.message());
    const std::filesystem::path path = folder / name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) return std::unexpected("cannot save picture: cannot write " + path.string());
    }
    const nlohmann::json answer = {
        {"image",
         {{"bytes", bytes.size()}, {"height", size->height}, {"path", utils::lossy_utf8(path.string())},
          {"width", size->width}}},
        {"next", kSavedPictureNext},
        {"url", url.href()}};
    try {
        return answer.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("failed to encode fetched picture: ") + e.what());
    }
}

std::optional<std::string> saved_picture_path(std::string_view result) {
    const auto read = json::parse_value(result);
    if (!read) return std::nullopt;
    const nlohmann::json& parsed = *read;
    const auto pointer = nlohmann::json::json_pointer("/image/path");
    if (!parsed.contains(pointer) || !parsed.at(pointer).is_string()) return std::nullopt;
    return parsed.at(pointer).get<std::string>();
}

std::string with_seen_frame(std::string_view result, std::string_view key) {
    auto read = json::parse_value(result);
    if (!read || !read->is_object()) return std::string(result);
    nlohmann::json object = std::move(*read);
    std::string label;
    if (auto url = object.find("url"); url != object.end() && url->is_string()) {
        label = bounded_text(url->get<std::string>(), 200);
    }
    object["frames"] = nlohmann::json::array(
        {{{"label", std::move(label)}, {"provenance", "user_imported"}, {"s3_key", std::string(key)}}});
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavik::commands::agent_tools::web
