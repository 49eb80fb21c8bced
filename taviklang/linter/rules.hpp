#pragma once
// The table form of the checks: each row names its test, the level and the
// message pattern, and a condition that reports zero or more hits, each hit
// being the arguments of one message. Rows run in table order for one
// subject, hits of a row in the order the condition reports them.
//
//   constexpr Rule<ast::ClipNode> kRows[] = {
//       {"negative in", Severity::Error, "Clip @{}: negative in time",
//        [](const ast::ClipNode& c, Hits& h) { if (c.in && seconds(*c.in) < 0) h.add(c.asset); }},
//   };
//   apply_rules(kRows, clip, out);

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "taviklang/linter/diagnostic.hpp"
#include "taviklang/linter/format.hpp"

namespace taviklang::linter {

class Hits {
public:
    template <class... A>
    void add(A&&... args) {
        hits_.push_back(std::vector<Arg>{Arg(std::forward<A>(args))...});
    }
    const std::vector<std::vector<Arg>>& all() const { return hits_; }
    void clear() { hits_.clear(); }

private:
    std::vector<std::vector<Arg>> hits_;
};

template <class Subject>
struct Rule {
    std::string_view test;
    Severity level;
    std::string_view message;
    void (*condition)(const Subject&, Hits&);
};

template <class Subject>
void apply_rules(std::span<const Rule<Subject>> rules, const Subject& subject, std::vector<Diagnostic>& out,
                 const std::optional<ast::Span>& span = std::nullopt) {
    Hits hits;
    for (const Rule<Subject>& rule : rules) {
        hits.clear();
        rule.condition(subject, hits);
        for (const std::vector<Arg>& args : hits.all()) {
            out.push_back(Diagnostic{span, message(rule.message, args), rule.level});
        }
    }
}

template <class Subject, std::size_t N>
void apply_rules(const Rule<Subject> (&rules)[N], const Subject& subject, std::vector<Diagnostic>& out,
                 const std::optional<ast::Span>& span = std::nullopt) {
    apply_rules(std::span<const Rule<Subject>>(rules, N), subject, out, span);
}

// ---- walking the tree --------------------------------------------------------

// Calls f(track, clip) for each clip of the top-level tracks, in order.
template <class F>
void for_each_top_level_clip(const ast::TavikFile& file, F&& f) {
    for (const ast::TrackBlock& track : file.tracks) {
        for (const ast::TrackItem& item : track.items) {
            if (const auto* clip = std::get_if<ast::ClipNode>(&item.item)) f(track, *clip);
        }
    }
}

// The top-level tracks, then each sequence's tracks, sequences in order.
template <class F>
void for_each_track_of_all(const ast::TavikFile& file, F&& f) {
    for (const ast::TrackBlock& track : file.tracks) f(track);
    for (const ast::SequenceBlock& sequence : file.sequences) {
        for (const ast::TrackBlock& track : sequence.tracks) f(track);
    }
}

template <class F>
void for_each_clip_of_all(const ast::TavikFile& file, F&& f) {
    for_each_track_of_all(file, [&](const ast::TrackBlock& track) {
        for (const ast::TrackItem& item : track.items) {
            if (const auto* clip = std::get_if<ast::ClipNode>(&item.item)) f(track, *clip);
        }
    });
}

// Whether a static value is within [low, high]; NaN is not.
inline bool within(double v, double low, double high) { return v >= low && v <= high; }

}  // namespace taviklang::linter
