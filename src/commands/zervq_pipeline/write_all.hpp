#pragma once
// Every byte of a buffer written to an open file, however the kernel splits
// the writes: the submission records and the result downloads both need it.

#include <expected>
#include <string>
#include <string_view>

namespace tavik::commands::zervq_pipeline {

// The operating system's error text ("… (os error N)") on failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace tavik::commands::zervq_pipeline
