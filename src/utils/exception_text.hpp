#pragma once
// The message of a caught exception, for the error a failed worker reports.
//
//   catch (...) { return failed("worker failed: " + exception_text(std::current_exception(), "unknown failure")); }

#include <exception>
#include <string>
#include <string_view>

namespace tavik::utils {

// what() of a standard exception; `unknown` for anything else or for none.
std::string exception_text(const std::exception_ptr& failure, std::string_view unknown);

}  // namespace tavik::utils
