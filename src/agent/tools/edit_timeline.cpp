#include "agent/tools/edit_timeline.hpp"

#include <algorithm>
#include <tuple>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "agent/tools/edit_schema.hpp"
#include "agent/tools/object_disposition.hpp"
#include "edit/edit_command.hpp"
#include "state/editor/dispatch.hpp"
#include "utils/debug_quote.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::edit_timeline {

namespace {

TavikError batch_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::vector<UChar32> code_points(std::string_view text) {
    std::vector<UChar32> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

void append_utf8(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    UBool bad = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, U8_MAX_LENGTH, c, bad);
    if (bad) return;
    out.append(buffer, static_cast<std::size_t>(n));
}

// The full lowercase mapping of one character (İ gives two).
void append_lowercase(std::string& out, UChar32 c) {
    UChar source[U16_MAX_LENGTH];
    std::int32_t source_length = 0;
    UBool bad = false;
    U16_APPEND(source, source_length, U16_MAX_LENGTH, c, bad);
    if (bad) return;
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || length > 8) {
        append_utf8(out, u_tolower(c));
        return;
    }
    std::int32_t i = 0;
    while (i < length) {
        UChar32 point = 0;
        U16_NEXT(lowered, i, length, point);
        append_utf8(out, point);
    }
}

bool words_match(std::string_view a, std::string_view b) {
    const std::string_view shorter = a.size() <= b.size() ? a : b;
    const std::string_view longer = a.size() <= b.size() ? b : a;
    return shorter.size() >= 3 && longer.starts_with(shorter);
}

}  // namespace

std::vector<std::string> words(std::string_view name) {
    std::vector<std::string> out;
    for (UChar32 c : code_points(name)) {
        const bool upper = (c >= 'A' && c <= 'Z') || u_isUUppercase(c);
        if (upper || out.empty()) out.emplace_back();
        append_lowercase(out.back(), c);
    }
    return out;
}

std::size_t letters_changed(std::string_view a, std::string_view b) {
    const std::vector<UChar32> first = code_points(a);
    const std::vector<UChar32> second = code_points(b);
    std::vector<std::size_t> row(second.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 0; i < first.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i + 1;
        for (std::size_t j = 0; j < second.size(); ++j) {
            const std::size_t above = row[j + 1];
            row[j + 1] = std::min({above + 1, row[j] + 1, diagonal + (first[i] == second[j] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

std::vector<std::string> closest_edits(std::string_view name) {
    if (name.size() > kLongestSuggestedName) return {};
    const std::vector<std::string> asked_words = words(name);
    const std::string asked = utils::ascii_lower(name);
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> ranked;
    for (const auto& variant : edit_schema::command_schema().at("oneOf")) {
        std::string candidate = edit_schema::kind_of(variant);
        if (candidate.empty() || edit_schema::is_undo_only(candidate)) continue;
        const std::vector<std::string> candidate_words = words(candidate);
        std::size_t missed = 0;
        for (const std::string& word : asked_words) {
            const bool matched = std::any_of(candidate_words.begin(), candidate_words.end(),
                                             [&](const std::string& other) { return words_match(word, other); });
            if (!matched) ++missed;
        }
        const std::size_t changes = letters_changed(asked, utils::ascii_lower(candidate));
        ranked.emplace_back(missed, changes, std::move(candidate));
    }
    const std::size_t keep = std::min<std::size_t>(3, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(std::get<2>(ranked[i])));
    return out;
}

std::expected<ParsedCommand, std::string> parse_command(nlohmann::json command,
                                                        const edit_timecodes::Clocks& clocks) {
    auto type_member = command.is_object() ? command.find("type") : command.end();
    if (!command.is_object() || type_member == command.end() || !type_member->is_string()) {
        return std::unexpected(std::string("a command names its \"type\"; edit_command_reference lists them"));
    }
    std::string type = type_member->get<std::string>();
    if (edit_schema::is_undo_only(type)) {
        return std::unexpected(type + " is not an edit (the undo stack's own step); undo is the user's Cmd+Z");
    }
    const nlohmann::json* variant = edit_schema::variant_schema(type);
    if (variant == nullptr) {
        std::string names;
        for (const std::string& name : closest_edits(type)) {
            if (!names.empty()) names += ", ";
            names += name;
        }
        const std::string closest = names.empty() ? std::string() : " (closest: " + names + ")";
        return std::unexpected("no edit is called " + utils::debug_quoted(type) + closest +
                               "; edit_command_reference lists them");
    }
    auto rewritten = edit_timecodes::times(command, *variant, "", type, std::nullopt, clocks);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    auto read = edit::read_edit_command(command);
    if (!read) return std::unexpected(type + ": " + read.error().to_string());
    return ParsedCommand{std::move(type), std::move(*read)};
}

RemovedObjects::RemovedObjects(const types::Sequence& original) {
    disposition::each_sequence_object_id(original, [this](const utils::Uuid& id) { original_.emplace(id, 0); });
}

void RemovedObjects::note(const types::Sequence& now) {
    if (gone_.size() == original_.size()) return;
    const std::size_t check = ++checks_;
    std::size_t met = 0;
    disposition::each_sequence_object_id(now, [&](const utils::Uuid& id) {
        const auto found = original_.find(id);
        if (found == original_.end() || found->second == check) return;
        found->second = check;
        ++met;
    });
    if (met == original_.size()) return;
    for (const auto& [id, last_met] : original_) {
        if (last_met != check) gone_.insert(id);
    }
}

Result<std::vector<ParsedCommand>> try_on(const types::ProjectState& project, types::Sequence& scratch,
                                          std::vector<nlohmann::json> batch, RemovedObjects* removed) {
    const edit_timecodes::Clocks clocks = edit_timecodes::clocks_for(scratch, project.media_items);
    std::vector<ParsedCommand> parsed;
    parsed.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto one = parse_command(std::move(batch[i]), clocks);
        if (!one) return std::unexpected(batch_rejected("commands[" + std::to_string(i) + "]: " + one.error()));
        parsed.push_back(std::move(*one));
    }
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        auto applied = state::editor::SequenceEditor::apply(scratch, parsed[i].command);
        if (!applied) {
            return std::unexpected(batch_rejected("commands[" + std::to_string(i) + "] (" + parsed[i].type +
                                                  "): " + applied.error().to_string() + "; nothing was applied"));
        }
        if (removed != nullptr) removed->note(scratch);
    }
    return parsed;
}

std::size_t removed_from(const types::Sequence& before, const types::Sequence& after) {
    const disposition::ObjectIds was = disposition::sequence_object_ids(before);
    const disposition::ObjectIds now = disposition::sequence_object_ids(after);
    std::size_t removed = 0;
    for (const auto& id : was) {
        if (!now.contains(id)) ++removed;
    }
    return removed;
}

}  // namespace tavik::commands::agent_tools::edit_timeline
