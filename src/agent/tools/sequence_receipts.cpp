#include "agent/tools/sequence_receipts.hpp"

#include <cmath>

#include "agent/tools/sequence_stops.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::sequence_receipts {

nlohmann::json receipt_track(const types::Track& track) {
    nlohmann::json entry = nlohmann::json::object();
    entry["name"] = track.name;
    entry["track_id"] = track.id.to_string();
    // An enumeration always has its written form.
    auto type = json::to_value(track.track_type);
    entry["type"] = type ? std::move(*type) : nlohmann::json(nullptr);
    return entry;
}

nlohmann::json receipt_tracks(const types::Sequence& sequence) {
    nlohmann::json list = nlohmann::json::array();
    for (const types::Track& track : sequence.tracks) list.push_back(receipt_track(track));
    return list;
}

namespace {

// Sums of byte differences stay exact in a double, so both sample kinds
// share one formula.
template <class Samples, class Value>
double mean_step(const Samples& earlier, const Samples& later, Value value) {
    if (earlier.size() != later.size() || earlier.empty()) return 100;
    double sum = 0;
    for (std::size_t i = 0; i < earlier.size(); ++i) sum += std::abs(value(earlier[i]) - value(later[i]));
    return sum / static_cast<double>(earlier.size()) * 100.0 / 255.0;
}

}  // namespace

double picture_step(std::span<const double> earlier, std::span<const double> later) {
    return mean_step(earlier, later, [](double sample) { return sample; });
}

double picture_step(std::string_view earlier, std::string_view later) {
    return mean_step(earlier, later, [](char sample) { return static_cast<double>(static_cast<unsigned char>(sample)); });
}

std::vector<double> picture_steps(std::span<const FrameSignature> frames, std::size_t distance) {
    return sequence_stops::steps_by(distance, frames.size(), [&](std::size_t earlier, std::size_t later) {
        return picture_step(frames[earlier], frames[later]);
    });
}

}  // namespace tavik::commands::agent_tools::sequence_receipts
