#include "html_engine/host.hpp"

#include "utils/utf8.hpp"

namespace tavik::html_engine {

namespace fs = std::filesystem;

html_composition_frames::FrameRenderError engine_error(const EngineError& error, std::chrono::nanoseconds timeout) {
    using html_composition_frames::FrameRenderError;
    switch (error.kind()) {
        case EngineError::Kind::NotInitialized: return FrameRenderError::not_running();
        case EngineError::Kind::FrameTimedOut:
            return FrameRenderError::timed_out(
                std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
        default: return FrameRenderError::failed(error.to_string());
    }
}

std::string file_url(const fs::path& path) {
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    if (ec) target = path;
    std::string text = utils::lossy_utf8(target.native());
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (text.starts_with("//?/")) text.erase(0, 4);
    std::string out = "file:///";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Kept as text, the browser would read these as a query, a fragment
        // or an escape, and open another file.
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace tavik::html_engine
