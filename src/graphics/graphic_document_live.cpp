#include "graphic_document_live.hpp"

#include "utils/json/json.hpp"

namespace gl = tavik::graphic_document::live;

template <>
struct tavik::json::Codec<gl::LiveElementEdit> : tavik::json::Record<gl::LiveElementEdit, "LiveElementEdit"> {
    using E = gl::LiveElementEdit;
    static constexpr auto fields = std::tuple{
        field<"element">(&E::element),
        field<"style">(&E::style).skip_if_absent(),
        field<"text">(&E::text).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<gl::LiveEdit> : tavik::json::Record<gl::LiveEdit, "LiveEdit"> {
    static constexpr auto fields = std::tuple{field<"elements">(&gl::LiveEdit::elements)};
};

namespace tavik::graphic_document::live {

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string decoded_style(const tags::Tag& tag) {
    auto i = tag.attr_index("style");
    if (!i) return {};
    return tag.attrs[*i].value.value_or(std::string{});
}

using RawAttrs = std::vector<std::pair<std::string_view, std::optional<std::string_view>>>;

RawAttrs attrs_besides_style(std::string_view text, const tags::Tag& tag) {
    RawAttrs out;
    for (const auto& a : tag.attrs) {
        if (a.name == "style") continue;
        out.emplace_back(a.name, a.value_range ? std::optional(a.value_range->of(text)) : std::nullopt);
    }
    return out;
}

}  // namespace

std::string LiveEdit::to_json() const {
    auto text = json::to_text(*this);
    return text ? std::move(*text) : std::string("{\"elements\":[]}");
}

std::string LiveEdit::page_script() const { return "window.__tavik && window.__tavik.edit(" + to_json() + ")"; }

std::optional<std::string> changed_style(std::string_view old_text, const tags::Tag& old_tag,
                                         std::string_view new_text, const tags::Tag& new_tag) {
    if (old_tag.name != new_tag.name) return std::nullopt;
    if (attrs_besides_style(old_text, old_tag) != attrs_besides_style(new_text, new_tag)) return std::nullopt;
    const std::string old_style = lower_ascii(decoded_style(old_tag));
    std::string new_style = decoded_style(new_tag);
    const std::string new_lower = lower_ascii(new_style);
    for (std::string_view bad : {"url(", "animation", "transition"}) {
        if (new_lower.find(bad) != std::string::npos) return std::nullopt;
    }
    for (std::string_view bad : {"animation", "transition"}) {
        if (old_style.find(bad) != std::string::npos) return std::nullopt;
    }
    if (new_tag.attr_index("data-track")) return std::nullopt;
    if (!new_tag.attr_value("data-el")) return std::nullopt;
    return new_style;
}

std::optional<LiveEdit> live_edit(std::string_view old_text, std::string_view new_text) {
    if (old_text == new_text) return std::nullopt;
    const auto old_tags = tags::start_tags(old_text);
    const auto new_tags = tags::start_tags(new_text);
    if (old_tags.size() != new_tags.size()) return std::nullopt;

    LiveEdit edit;
    std::size_t old_cursor = 0;
    std::size_t new_cursor = 0;
    for (std::size_t i = 0; i < old_tags.size(); ++i) {
        const tags::Tag& a = old_tags[i];
        const tags::Tag& b = new_tags[i];
        // A cursor past a tag's start means the previous element's text ran
        // over this tag: the documents are not aligned.
        if (old_cursor > a.start || new_cursor > b.start) return std::nullopt;
        if (old_text.substr(old_cursor, a.start - old_cursor) != new_text.substr(new_cursor, b.start - new_cursor)) {
            return std::nullopt;
        }
        old_cursor = a.end;
        new_cursor = b.end;

        std::optional<LiveElementEdit> element;
        if (old_text.substr(a.start, a.end - a.start) != new_text.substr(b.start, b.end - b.start)) {
            auto style = changed_style(old_text, a, new_text, b);
            if (!style) return std::nullopt;
            element = LiveElementEdit{*b.attr_value("data-el"), std::move(*style), std::nullopt};
        }
        const auto old_content = tags::text_content(old_text, a);
        const auto new_content = tags::text_content(new_text, b);
        if (old_content && new_content && old_content->of(old_text) != new_content->of(new_text)) {
            for (const auto& attr : b.attrs) {
                if (attr.name.size() > 7 && attr.name.starts_with("data-var")) return std::nullopt;
            }
            if (!element) {
                auto address = b.attr_value("data-el");
                if (b.attr_index("data-track") || !address) return std::nullopt;
                element = LiveElementEdit{std::move(*address), std::nullopt, std::nullopt};
            }
            element->text = tags::decode_entities(new_content->of(new_text));
            old_cursor = old_content->end;
            new_cursor = new_content->end;
        }
        if (element) edit.elements.push_back(std::move(*element));
    }
    if (old_text.substr(std::min(old_cursor, old_text.size())) != new_text.substr(std::min(new_cursor, new_text.size()))) {
        return std::nullopt;
    }
    if (edit.elements.empty()) return std::nullopt;
    for (const auto& e : edit.elements) {
        std::size_t count = 0;
        for (const auto& tag : new_tags) {
            if (auto address = tag.attr_value("data-el"); address && *address == e.element) ++count;
        }
        if (count != 1) return std::nullopt;
    }
    return edit;
}

}  // namespace tavik::graphic_document::live
