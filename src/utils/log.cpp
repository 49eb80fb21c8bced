#include "utils/log.hpp"
#include "utils/log_span.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tavik::log {

namespace {

std::optional<Level> parse_level(std::string_view text) {
    if (text == "trace") return Level::trace;
    if (text == "debug") return Level::debug;
    if (text == "info") return Level::info;
    if (text == "warn" || text == "warning") return Level::warn;
    if (text == "error") return Level::error;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const Filter& filter() {
    static const Filter* const f = new Filter([] {  // read once per process, never destroyed (see output())
        const char* env = std::getenv("TAVIK_LOG");
        return env == nullptr ? Filter{} : parse_filter(env);
    }());
    return *f;
}

// The logger and the capture registry are never destroyed: pool threads may
// still log while the process runs its exit handlers.
spdlog::logger& output() {
    static std::shared_ptr<spdlog::logger>* const logger = new std::shared_ptr<spdlog::logger>([] {
        auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        auto l = std::make_shared<spdlog::logger>("tavik", sink);
        l->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
        l->set_level(spdlog::level::trace);
        l->flush_on(spdlog::level::warn);
        return l;
    }());
    return **logger;
}

std::mutex& capture_mutex = *new std::mutex;
std::vector<std::vector<Record>*>& captures = *new std::vector<std::vector<Record>*>;  // guarded by capture_mutex

const char* level_name(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::warn: return "WARN";
        case Level::error: return "ERROR";
    }
    return "INFO";
}

bool needs_quotes(std::string_view value) {
    return value.empty() || value.find_first_of(" \t\n\r\"=") != std::string_view::npos;
}

void append_value(std::string& out, std::string_view value) {
    if (!needs_quotes(value)) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (char c : value) {
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
}

}  // namespace

Filter parse_filter(std::string_view text) {
    Filter f;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(item)) f.fallback = *level;
        } else if (auto level = parse_level(trim(item.substr(eq + 1)))) {
            f.directives.push_back({std::string(trim(item.substr(0, eq))), *level});
        }
    }
    std::ranges::sort(f.directives, [](const Filter::Directive& a, const Filter::Directive& b) {
        return a.target.size() > b.target.size();
    });
    return f;
}

Level Filter::threshold(std::string_view target) const {
    for (const auto& d : directives) {
        if (target.starts_with(d.target)) return d.level;
    }
    return fallback;
}

std::string Record::field(std::string_view key) const {
    for (const auto& [k, v] : fields) {
        if (k == key) return v;
    }
    return {};
}

struct Capture::State {
    std::vector<Record> records;
};

Capture::Capture() : state_(new State) {
    std::lock_guard lock(capture_mutex);
    captures.push_back(&state_->records);
}

Capture::~Capture() {
    {
        std::lock_guard lock(capture_mutex);
        std::erase(captures, &state_->records);
    }
    delete state_;
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(capture_mutex);
    return state_->records;
}

std::vector<Record> Capture::with_message(std::string_view message) const {
    std::vector<Record> out;
    for (auto& r : records()) {
        if (r.message == message) out.push_back(std::move(r));
    }
    return out;
}

bool enabled(Level level, std::string_view target) {
    return level >= filter().threshold(target);
}

std::string format_line(const Record& record) {
    std::string line = level_name(record.level);
    line.push_back(' ');
    line.append(record.target);
    line.append(": ");
    line.append(record.message);
    for (const auto& [key, value] : record.fields) {
        line.push_back(' ');
        line.append(key);
        line.push_back('=');
        append_value(line, value);
    }
    return line;
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    event_fields(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

void event_fields(Level level, std::string_view target, std::string_view message,
                  std::span<const Field> fields) {
    bool write = enabled(level, target);
    bool capture;
    {
        std::lock_guard lock(capture_mutex);
        capture = !captures.empty();
    }
    if (!write && !capture) {
        return;
    }
    Record record{level, std::string(target), std::string(message), {}};
    record.fields.reserve(fields.size());
    for (const auto& f : fields) {
        record.fields.emplace_back(std::string(f.key), f.value);
    }
    if (write) {
        output().info(format_line(record));
    }
    if (capture) {
        std::lock_guard lock(capture_mutex);
        for (auto* sink : captures) {
            sink->push_back(record);
        }
    }
}

}  // namespace tavik::log
