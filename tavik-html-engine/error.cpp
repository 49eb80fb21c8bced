#include "tavik-html-engine/error.hpp"

namespace tavik::html_engine {

std::string EngineError::to_string() const {
    switch (kind_) {
        case Kind::Unsupported: return "the HTML engine is not available on this platform";
        case Kind::NotInitialized: return "the HTML engine is not initialized";
        case Kind::InitializeFailed: return "CEF initialize failed (" + std::to_string(code_) + ")";
        case Kind::CreateBrowserFailed: return "could not create the offscreen browser";
        case Kind::LoadTimedOut: return "the composition did not finish loading in time";
        case Kind::FrameTimedOut: return "the requested frame was not painted in time";
        case Kind::Closed: return "the composition was closed";
        case Kind::PageFailed: return "the page cannot draw: " + message_;
        case Kind::MainThread: return "the HTML engine cannot be waited on from the main thread";
        case Kind::PrintFailed: return "the page could not be printed to PDF";
    }
    return "the composition was closed";
}

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string EngineError::debug() const {
    switch (kind_) {
        case Kind::Unsupported: return "Unsupported";
        case Kind::NotInitialized: return "NotInitialized";
        case Kind::InitializeFailed: return "InitializeFailed(" + std::to_string(code_) + ")";
        case Kind::CreateBrowserFailed: return "CreateBrowserFailed";
        case Kind::LoadTimedOut: return "LoadTimedOut";
        case Kind::FrameTimedOut: return "FrameTimedOut";
        case Kind::Closed: return "Closed";
        case Kind::PageFailed: return "PageFailed(" + quoted(message_) + ")";
        case Kind::MainThread: return "MainThread";
        case Kind::PrintFailed: return "PrintFailed";
    }
    return "Closed";
}

}  // namespace tavik::html_engine
