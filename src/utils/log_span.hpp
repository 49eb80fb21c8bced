#pragma once
// Log spans: a named, levelled scope whose fields are the context of the
// events logged within it. A span is a value handed along with the work it
// describes (a coroutine carries it in its frame and passes it to what it
// awaits), so its context follows that work across threads and suspensions
// instead of sticking to whichever thread happened to run it.
//
//   log::Span span(log::Level::info, "tavik_app_lib::commands::sequence", "edit_sequence",
//                  {{"command", debug}, {"transient", "None"}});   // emits the span's opening
//   span.event(log::Level::debug, "applied", {{"clips", "3"}});     // carries the span's fields

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/log.hpp"

namespace tavik::log {

// An event with fields given as a run (the span's context joined to its own).
void event_fields(Level level, std::string_view target, std::string_view message,
                  std::span<const Field> fields);

class Span {
public:
    Span(Level level, std::string target, std::string name, std::vector<std::pair<std::string, std::string>> fields);

    const std::string& name() const { return name_; }
    const std::string& target() const { return target_; }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

    // An event in the span's target whose fields are the span's, then its own.
    void event(Level level, std::string_view message, std::initializer_list<Field> own = {}) const;

private:
    Level level_;
    std::string target_;
    std::string name_;
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace tavik::log
