#pragma once
// A scoped timer of one indexing or worker phase, written to the debug log.

#include <chrono>
#include <string_view>

namespace tavik::media_embeddings::timing {

class [[nodiscard]] Phase {
public:
    static Phase start(std::string_view media_label, const char* stage);
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;
    ~Phase();

private:
    Phase(std::string_view label, const char* stage);
    std::string_view label_;
    const char* stage_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace tavik::media_embeddings::timing
