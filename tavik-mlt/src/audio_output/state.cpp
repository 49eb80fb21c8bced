#include "tavik-mlt/audio_output/state.hpp"

#include <type_traits>

namespace tavik::mlt {

namespace {

using namespace output_event;
using namespace output_state;

template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

bool is_device_change(const OutputEvent& event) {
    if (std::holds_alternative<OutputLost>(event)) return true;
    if (const auto* changed = std::get_if<OutputChanged>(&event)) {
        return changed->from != std::optional<std::string>(changed->to);
    }
    return false;
}

// The owner a recovery or a departure is about, when the event is one.
std::optional<OwnerId> leaving_owner(const OutputEvent& event) {
    if (const auto* recovered = std::get_if<ClockRecovered>(&event)) return recovered->owner;
    if (const auto* dropped = std::get_if<OwnerDropped>(&event)) return dropped->owner;
    return std::nullopt;
}

Positions positions_of(const OutputState& state) {
    if (const auto* probing = std::get_if<Probing>(&state)) return probing->positions;
    if (const auto* reopening = std::get_if<Reopening>(&state)) return reopening->positions;
    return {};
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string debug_positions(const Positions& positions) {
    std::string out = "{";
    for (const auto& [owner, position] : positions) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(owner) + ": " + std::to_string(position.frame);
    }
    return out + "}";
}

}  // namespace

Transition next(const OutputState& state, const OutputEvent& event, Instant now) {
    Transition unchanged{state, {}};
    if (std::holds_alternative<Resumed>(event)) return {Idle{}, {}};

    if (is_device_change(event)) {
        if (const auto* settling = std::get_if<Settling>(&state)) {
            return {Settling{now + kDeviceSettleTime, settling->positions}, {}};
        }
        return {Reopening{true, positions_of(state)}, {output_action::Suspend{}}};
    }

    if (std::holds_alternative<Idle>(state)) {
        if (const auto* stalled = std::get_if<ClockStalled>(&event)) {
            return {Probing{now + kStallProbeWindow, {{stalled->owner, stalled->at_frame}}}, {}};
        }
        return unchanged;
    }

    if (const auto* probing = std::get_if<Probing>(&state)) {
        if (const auto* stalled = std::get_if<ClockStalled>(&event)) {
            Probing updated = *probing;
            updated.positions.insert_or_assign(stalled->owner, stalled->at_frame);
            return {updated, {}};
        }
        if (const auto owner = leaving_owner(event)) {
            Probing updated = *probing;
            updated.positions.erase(*owner);
            if (updated.positions.empty()) return {Idle{}, {}};
            return {updated, {}};
        }
        if (std::holds_alternative<Timer>(event) && now >= probing->until) {
            return {Reopening{false, probing->positions}, {output_action::Suspend{}}};
        }
        return unchanged;
    }

    if (const auto* reopening = std::get_if<Reopening>(&state)) {
        if (const auto owner = leaving_owner(event)) {
            Reopening updated = *reopening;
            updated.positions.erase(*owner);
            return {updated, {}};
        }
        if (std::holds_alternative<Suspended>(event)) {
            if (reopening->settle) return {Settling{now + kDeviceSettleTime, reopening->positions}, {}};
            return {Resuming{}, {output_action::Resume{reopening->positions}}};
        }
        return unchanged;
    }

    if (const auto* settling = std::get_if<Settling>(&state)) {
        if (const auto owner = leaving_owner(event)) {
            Settling updated = *settling;
            updated.positions.erase(*owner);
            return {updated, {}};
        }
        if (std::holds_alternative<Timer>(event) && now >= settling->until) {
            return {Resuming{}, {output_action::Resume{settling->positions}}};
        }
        return unchanged;
    }
    return unchanged;
}

std::optional<Instant> state_deadline(const OutputState& state) {
    if (const auto* probing = std::get_if<Probing>(&state)) return probing->until;
    if (const auto* settling = std::get_if<Settling>(&state)) return settling->until;
    return std::nullopt;
}

bool holds_output(const OutputState& state) {
    return std::holds_alternative<Reopening>(state) || std::holds_alternative<Settling>(state);
}

std::string debug_string(const OutputEvent& event) {
    return std::visit(
        Overloaded{
            [](const OutputChanged& e) {
                return "OutputChanged { from: " + (e.from ? "Some(" + quoted(*e.from) + ")" : "None") +
                       ", to: " + quoted(e.to) + " }";
            },
            [](const OutputLost&) -> std::string { return "OutputLost"; },
            [](const ClockStalled& e) {
                return "ClockStalled { owner: " + std::to_string(e.owner) +
                       ", at_frame: " + std::to_string(e.at_frame.frame) + " }";
            },
            [](const ClockRecovered& e) {
                return "ClockRecovered { owner: " + std::to_string(e.owner) + " }";
            },
            [](const OwnerDropped& e) {
                return "OwnerDropped { owner: " + std::to_string(e.owner) + " }";
            },
            [](const Suspended&) -> std::string { return "Suspended"; },
            [](const Resumed&) -> std::string { return "Resumed"; },
            [](const Timer&) -> std::string { return "Timer"; },
        },
        event);
}

std::string debug_string(const OutputState& state) {
    return std::visit(
        Overloaded{
            [](const Idle&) -> std::string { return "Idle"; },
            [](const Probing& s) { return "Probing { positions: " + debug_positions(s.positions) + " }"; },
            [](const Reopening& s) {
                return std::string("Reopening { settle: ") + (s.settle ? "true" : "false") +
                       ", positions: " + debug_positions(s.positions) + " }";
            },
            [](const Settling& s) { return "Settling { positions: " + debug_positions(s.positions) + " }"; },
            [](const Resuming&) -> std::string { return "Resuming"; },
        },
        state);
}

std::string debug_string(const OutputChange& change) {
    if (change.is_suspend()) return "Suspend";
    const auto& resume = std::get<OutputChange::Resume>(change.kind);
    if (!resume.at_frame) return "Resume { at_frame: None }";
    return "Resume { at_frame: Some(" + std::to_string(resume.at_frame->frame) + ") }";
}

}  // namespace tavik::mlt
