#pragma once
// Titles for property tests of the text and layer commands: a random
// sequence (random_sequence.hpp) whose text clips get styling, title layers
// and responsive pins, plus a colour matte and an adjustment layer; random
// text and layer commands against it, most of them valid, some aimed at the
// refusals (unknown ids, bad indexes, pin cycles, bad colours).
//
//   FixedTitleMeasure measure;
//   ScopedTitleMeasure installed(&measure);      // pins capture references
//   types::Sequence s = random_titled_sequence(seed);
//   TitleDice dice(seed);
//   EditCommand c = random_layer_command(s, dice);
//
// The same seed always gives the same sequence and the same commands.
// Positions stay static and styles keep to the forms whose undo is exact
// (the handler tests cover the documented exceptions one by one).

#include <cstdint>
#include <optional>
#include <random>

#include "edit/edit_command_kinds.hpp"
#include "preview/title_pins.hpp"
#include "types/sequence.hpp"

namespace tavik::test::editor {

// Measures every layer of a title: fixed, distinct metrics per layer
// derived from its id, so that references are deterministic. Unknown ids
// are not measurable.
class FixedTitleMeasure final : public preview::TitleLayerMeasure {
public:
    std::optional<preview::LayerMetrics> measure(const types::clip::TextClip& clip, const utils::Uuid& layer_id,
                                                 double clip_time, std::uint32_t width,
                                                 std::uint32_t height) const override;
};

// Installs a measure for its lifetime and puts the previous one back.
class ScopedTitleMeasure {
public:
    explicit ScopedTitleMeasure(const preview::TitleLayerMeasure* measure)
        : previous_(preview::install_title_layer_measure(measure)) {}
    ~ScopedTitleMeasure() { preview::install_title_layer_measure(previous_); }
    ScopedTitleMeasure(const ScopedTitleMeasure&) = delete;
    ScopedTitleMeasure& operator=(const ScopedTitleMeasure&) = delete;

private:
    const preview::TitleLayerMeasure* previous_;
};

class TitleDice {
public:
    explicit TitleDice(std::uint64_t seed) : rng_(seed ^ 0x7469746c65ULL) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    // An element of a non-empty container.
    template <class C>
    const auto& pick(const C& items) {
        return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
    }

private:
    std::mt19937_64 rng_;
};

// At least one text clip; up to four layers per title; pins forming no
// cycle, with the references the installed measure captures.
types::Sequence random_titled_sequence(std::uint64_t seed);

// A text-family command (14 kinds) / a layer-family command (12 kinds).
commands::edit::EditCommand random_text_command(const types::Sequence& sequence, TitleDice& dice);
commands::edit::EditCommand random_layer_command(const types::Sequence& sequence, TitleDice& dice);

// The sequence as JSON text with every title's pin list sorted by pinned
// layer: the order of pins carries no meaning (at most one per layer), and
// restoring a removed layer or pin appends the pins.
std::string json_text_pins_unordered(const types::Sequence& sequence);

}  // namespace tavik::test::editor
