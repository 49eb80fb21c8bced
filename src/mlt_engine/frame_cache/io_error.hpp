#pragma once
// The error of the frame cache's file work: the kind of an operating-system
// error (or "invalid data" for a file that fails its checks) and the text
// that is logged.

#include <cerrno>
#include <string>
#include <system_error>

namespace tavik::mlt_engine::frame_cache {

struct FrameIoError {
    std::error_code code;
    std::string message;

    // A failed system call: its errno and the system's own text.
    static FrameIoError from_errno(int error = errno) {
        const auto code = std::error_code(error, std::generic_category());
        return {code, code.message()};
    }
    static FrameIoError from_code(std::error_code code) { return {code, code.message()}; }
    // A file whose bytes break the format.
    static FrameIoError invalid_data(std::string text) {
        return {std::make_error_code(std::errc::bad_message), std::move(text)};
    }
    static FrameIoError invalid_input(std::string text) {
        return {std::make_error_code(std::errc::invalid_argument), std::move(text)};
    }
    bool not_found() const { return code == std::errc::no_such_file_or_directory; }
};

}  // namespace tavik::mlt_engine::frame_cache
