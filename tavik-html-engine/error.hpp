#pragma once
// The engine's own failures. The Display text (to_string) is what callers
// log and show; debug() names the kind, with the payload of the two kinds
// that carry one.

#include <cstdint>
#include <string>
#include <variant>

namespace tavik::html_engine {

class EngineError {
public:
    enum class Kind {
        Unsupported,
        NotInitialized,
        InitializeFailed,
        CreateBrowserFailed,
        LoadTimedOut,
        FrameTimedOut,
        Closed,
        PageFailed,
        MainThread,
        PrintFailed,
    };

    static EngineError unsupported() { return EngineError(Kind::Unsupported); }
    static EngineError not_initialized() { return EngineError(Kind::NotInitialized); }
    static EngineError initialize_failed(std::int32_t code) { return EngineError(Kind::InitializeFailed, code); }
    static EngineError create_browser_failed() { return EngineError(Kind::CreateBrowserFailed); }
    static EngineError load_timed_out() { return EngineError(Kind::LoadTimedOut); }
    static EngineError frame_timed_out() { return EngineError(Kind::FrameTimedOut); }
    static EngineError closed() { return EngineError(Kind::Closed); }
    static EngineError page_failed(std::string message) { return EngineError(Kind::PageFailed, 0, std::move(message)); }
    static EngineError main_thread() { return EngineError(Kind::MainThread); }
    static EngineError print_failed() { return EngineError(Kind::PrintFailed); }

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    // The code of InitializeFailed (0 otherwise).
    std::int32_t code() const { return code_; }
    // The page's message of PageFailed (empty otherwise).
    const std::string& page_message() const { return message_; }

    // "the composition was closed", "CEF initialize failed (-1)", …
    std::string to_string() const;
    // "Closed", "InitializeFailed(-1)", "PageFailed(\"…\")".
    std::string debug() const;

    friend bool operator==(const EngineError&, const EngineError&) = default;

private:
    explicit EngineError(Kind kind, std::int32_t code = 0, std::string message = {})
        : kind_(kind), code_(code), message_(std::move(message)) {}
    Kind kind_;
    std::int32_t code_ = 0;
    std::string message_;
};

}  // namespace tavik::html_engine
