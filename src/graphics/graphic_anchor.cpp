#include "graphic_anchor.hpp"

#include <cstdio>

#include "graphic_document_text.hpp"

namespace tavik::graphic_anchor {

using graphic_document::text::parse_decimal;
using graphic_document::text::trim_unicode_space;

std::optional<Anchor> Anchor::parse(std::string_view raw) {
    const std::string_view text = trim_unicode_space(raw);
    if (text.starts_with("clip:")) {
        const std::string_view rest = text.substr(5);
        const std::size_t at = rest.find('@');
        if (at == std::string_view::npos) return std::nullopt;
        auto secs = parse_decimal(trim_unicode_space(rest.substr(at + 1)));
        auto id = utils::Uuid::parse(trim_unicode_space(rest.substr(0, at)));
        if (!secs || !id) return std::nullopt;
        return Anchor{Kind::Clip, *id, *secs, 0};
    }
    if (text.starts_with("word:")) {
        const std::string_view rest = text.substr(5);
        const std::size_t hash = rest.find('#');
        if (hash == std::string_view::npos) return std::nullopt;
        auto id = utils::Uuid::parse(trim_unicode_space(rest.substr(0, hash)));
        std::string_view digits = trim_unicode_space(rest.substr(hash + 1));
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (!id || digits.empty()) return std::nullopt;
        std::uint64_t index = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            const auto d = static_cast<std::uint64_t>(c - '0');
            if (index > (UINT64_MAX - d) / 10) return std::nullopt;
            index = index * 10 + d;
        }
        return Anchor{Kind::Word, *id, 0, index};
    }
    return std::nullopt;
}

std::string Anchor::format() const {
    if (kind == Kind::Word) return "word:" + id.to_string() + "#" + std::to_string(word_index);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", source_secs);
    return "clip:" + id.to_string() + "@" + buf;
}

std::string format_samples(const std::vector<Sample>& samples) {
    std::string out;
    char buf[96];
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i > 0) out.push_back(';');
        std::snprintf(buf, sizeof buf, "%.3f,%.4f,%.4f", samples[i][0], samples[i][1], samples[i][2]);
        out += buf;
    }
    return out;
}

std::vector<Sample> parse_samples(std::string_view text) {
    std::vector<Sample> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        Sample sample{};
        std::size_t field = 0;
        std::size_t from = 0;
        bool ok = true;
        while (field < 3) {
            std::size_t comma = piece.find(',', from);
            const bool last = comma == std::string_view::npos;
            if (last) comma = piece.size();
            auto value = parse_decimal(trim_unicode_space(piece.substr(from, comma - from)));
            if (!value) {
                ok = false;
                break;
            }
            sample[field++] = *value;
            if (last) break;
            from = comma + 1;
        }
        if (ok && field == 3) out.push_back(sample);
        start = end + 1;
    }
    return out;
}

}  // namespace tavik::graphic_anchor
