// Rendering the current thread's stack for panic markers, from the
// program's debug information (GCC's libbacktrace).

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "crash_marker/markers.hpp"

namespace tavik::crash_marker {

namespace {

void ignore_error(void*, const char*, int) {}

backtrace_state* state() {
    // Created once and kept: libbacktrace states cannot be freed.
    static backtrace_state* shared = backtrace_create_state(nullptr, 1, &ignore_error, nullptr);
    return shared;
}

struct Rendering {
    std::string text;
    std::size_t index = 0;
};

std::string demangled(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (readable == nullptr) return name;
    std::string out(readable);
    std::free(readable);
    return out;
}

void take_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    if (symbol != nullptr) *static_cast<std::string*>(data) = demangled(symbol);
}

// The debug information sometimes names a function only by its short name
// ("TestBody"); the symbol table then gives the qualified one, as long as
// it is the same function (an inlined frame shares its caller's symbol).
std::string frame_name(std::uintptr_t pc, const char* function) {
    if (function == nullptr) return "<unknown>";
    std::string name = demangled(function);
    if (name.find("::") != std::string::npos || name.find('(') != std::string::npos) return name;
    std::string symbol;
    backtrace_syminfo(state(), pc, &take_symbol, &ignore_error, &symbol);
    const std::size_t at = symbol.find(name);
    if (at != std::string::npos && (at == 0 || symbol.compare(at - 2, 2, "::") == 0)) return symbol;
    return name;
}

int add_frame(void* data, std::uintptr_t pc, const char*, int, const char* function) {
    auto* rendering = static_cast<Rendering*>(data);
    rendering->text += std::to_string(rendering->index++);
    rendering->text += ": ";
    rendering->text += frame_name(pc, function);
    rendering->text += '\n';
    return 0;
}

}  // namespace

std::string render_backtrace() {
    Rendering rendering;
    if (backtrace_state* shared = state()) {
        backtrace_full(shared, 0, &add_frame, &ignore_error, &rendering);
    }
    return std::move(rendering.text);
}

std::vector<std::string> app_frames(std::string_view backtrace_text) {
    constexpr std::string_view kBlank = " \t\r";
    std::vector<std::string> frames;
    while (!backtrace_text.empty() && frames.size() < STACK_FRAMES) {
        const std::size_t end = backtrace_text.find('\n');
        std::string_view line = backtrace_text.substr(0, end);
        backtrace_text = end == std::string_view::npos ? std::string_view() : backtrace_text.substr(end + 1);

        const std::size_t start = line.find_first_not_of(kBlank);
        line = start == std::string_view::npos ? std::string_view() : line.substr(start);
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        if (line.substr(0, colon).find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::string_view name = line.substr(colon + 2);
        const std::size_t first = name.find_first_not_of(kBlank);
        if (first == std::string_view::npos) continue;
        name = name.substr(first, name.find_last_not_of(kBlank) - first + 1);
        const bool ours = name.starts_with("tavik::") || name.starts_with("taviklang::");
        if (ours && !name.starts_with("tavik::crash_marker::")) frames.emplace_back(name);
    }
    return frames;
}

}  // namespace tavik::crash_marker
