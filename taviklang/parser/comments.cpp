#include "taviklang/parser/comments.hpp"

#include <algorithm>

#include "taviklang/parser/letter.hpp"

namespace taviklang::parser {
namespace {

// The first of two bytes at or after `from`. string_view::find_first_of
// calls memchr over its set once per byte, far slower for two bytes.
std::size_t find_either(std::string_view text, std::size_t from, char a, char b) {
    for (; from < text.size(); ++from) {
        if (text[from] == a || text[from] == b) return from;
    }
    return std::string_view::npos;
}

}  // namespace

ExtractedComments extract_comments(std::string_view text) {
    ExtractedComments out{std::string(text), {}};
    // Lines are counted only up to each comment found, in one pass of
    // std::count over the bytes in between, rather than byte by byte.
    std::uint32_t line = 1;
    std::size_t counted_to = 0;
    const auto line_at = [&](std::size_t offset) {
        line += static_cast<std::uint32_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                      text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
        counted_to = offset;
        return line;
    };
    std::size_t i = 0;
    while (true) {
        i = find_either(text, i, '"', '/');
        if (i == std::string_view::npos) break;
        if (text[i] == '"') {
            // A string runs to the next quote that no backslash takes, across
            // lines; one left open takes the rest of the text.
            for (++i; i < text.size(); ++i) {
                i = find_either(text, i, '"', '\\');
                if (i == std::string_view::npos) return out;
                if (text[i] == '"') break;
                ++i;  // the byte after the backslash, whatever it is
            }
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == '/') {
            const std::size_t feed = text.find('\n', i);
            const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
            out.comments.push_back(CommentHit{std::string(trim_white_space(text.substr(i + 2, end - i - 2))),
                                              i, end, line_at(i)});
            std::fill(out.blanked.begin() + static_cast<std::ptrdiff_t>(i),
                      out.blanked.begin() + static_cast<std::ptrdiff_t>(end), ' ');
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

namespace {

// A top-level record with a span, seen through its place in the tree.
struct Placed {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<std::string>* leading = nullptr;
    std::vector<std::string>* trailing = nullptr;
};

template <class Block>
void place(std::vector<Placed>& out, Block& block) {
    if (block.span) {
        out.push_back({block.span->start, block.span->end, &block.leading_comments,
                       &block.trailing_comments});
    }
}

template <class Block>
void place_all(std::vector<Placed>& out, std::vector<Block>& blocks) {
    for (Block& block : blocks) place(out, block);
}

std::vector<Placed> placed_records(ast::TavikFile& file) {
    std::vector<Placed> records;
    place_all(records, file.includes);
    if (file.project) place(records, *file.project);
    place_all(records, file.assets);
    place_all(records, file.presets);
    place_all(records, file.tracks);
    place_all(records, file.captions);
    place_all(records, file.sequences);
    place_all(records, file.multicams);
    std::stable_sort(records.begin(), records.end(),
                     [](const Placed& a, const Placed& b) { return a.start < b.start; });
    return records;
}

// Line numbers and blank lines of the text, found once: a document may hold
// as many comments as lines, and each is filed with a few look-ups.
class LineIndex {
public:
    explicit LineIndex(std::string_view text) : text_(text) {
        std::size_t line_start = 0;
        blank_before_.push_back(0);
        for (std::size_t feed = text.find('\n'); feed != std::string_view::npos;
             feed = text.find('\n', feed + 1)) {
            feeds_.push_back(feed);
            const bool blank = is_blank(text.substr(line_start, feed - line_start));
            blank_before_.push_back(blank_before_.back() + (blank ? 1 : 0));
            line_start = feed + 1;
        }
    }

    // 1-based line of the byte at `offset`: 1 + the line feeds before it.
    std::size_t line_of(std::uint64_t offset) const {
        return 1 + static_cast<std::size_t>(
                       std::lower_bound(feeds_.begin(), feeds_.end(), offset) - feeds_.begin());
    }

    // Whether a line after the one holding `from`, up to the character at
    // `to`, is blank. The piece of `to`'s line in front of it counts when
    // there is one: indentation sets a record apart like an empty line.
    bool blank_line_between(std::uint64_t from, std::uint64_t to) const {
        const std::size_t first = line_of(from);
        const std::size_t last = line_of(to);
        if (last <= first) return false;
        // Lines first+1 … last-1 are whole lines, each ended by a line feed.
        if (blank_before_[last - 1] - blank_before_[first] > 0) return true;
        const std::size_t line_start = feeds_[last - 2] + 1;
        const auto stop = static_cast<std::size_t>(std::min<std::uint64_t>(to, text_.size()));
        return stop > line_start && is_blank(text_.substr(line_start, stop - line_start));
    }

private:
    static bool is_blank(std::string_view line) {
        return line.find_first_not_of(" \t\r") == std::string_view::npos;
    }

    std::string_view text_;
    std::vector<std::size_t> feeds_;         // offsets of the line feeds
    std::vector<std::size_t> blank_before_;  // [k]: blank lines among the first k whole lines
};

// For comments in text order: the last record (in start order) that ends at
// or before each comment. Records join as the comments move on, so each is
// looked at once.
class PrecedingRecords {
public:
    explicit PrecedingRecords(const std::vector<Placed>& records) : records_(records) {
        by_end_.resize(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) by_end_[i] = i;
        std::sort(by_end_.begin(), by_end_.end(),
                  [&](std::size_t a, std::size_t b) { return records[a].end < records[b].end; });
    }

    const Placed* before(std::uint64_t offset) {
        if (offset < last_offset_) next_ = 0, latest_ = 0;  // out of order: start over
        last_offset_ = offset;
        while (next_ < by_end_.size() && records_[by_end_[next_]].end <= offset) {
            latest_ = std::max(latest_, by_end_[next_] + 1);
            ++next_;
        }
        return latest_ == 0 ? nullptr : &records_[latest_ - 1];
    }

private:
    const std::vector<Placed>& records_;
    std::vector<std::size_t> by_end_;
    std::size_t next_ = 0;
    std::uint64_t last_offset_ = 0;
    std::size_t latest_ = 0;  // 1 + index of the preceding record, 0 for none
};

}  // namespace

void attach_comments(ast::TavikFile& file, const std::vector<CommentHit>& comments,
                     std::string_view text) {
    if (comments.empty()) return;
    const std::vector<Placed> records = placed_records(file);
    const LineIndex lines(text);
    PrecedingRecords preceding_records(records);
    for (const CommentHit& comment : comments) {
        const Placed* preceding = preceding_records.before(comment.start);
        if (preceding && preceding->end > 0 && lines.line_of(preceding->end - 1) == comment.line) {
            preceding->trailing->push_back(comment.text);
            continue;
        }
        const auto next = std::lower_bound(
            records.begin(), records.end(), comment.end,
            [](const Placed& r, std::uint64_t offset) { return r.start < offset; });
        if (next == records.end()) {
            file.trailing_comments.push_back(comment.text);
        } else if (lines.blank_line_between(comment.end, next->start)) {
            (preceding ? *preceding->trailing : file.leading_comments).push_back(comment.text);
        } else {
            next->leading->push_back(comment.text);
        }
    }
}

}  // namespace taviklang::parser
