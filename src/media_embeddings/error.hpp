#pragma once
// The one error of local media understanding (search, indexing, workers).
// Each kind wraps the display text of the failure it came from; the text the
// page sees is the kind's prefix followed by that text.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace tavik {
class TavikError;
}

namespace tavik::media_embeddings {

class EmbeddingError {
public:
    enum class Kind { Invalid, Io, Json, Cache, Download, Decode, Image };

    static EmbeddingError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
    static EmbeddingError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static EmbeddingError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
    static EmbeddingError json(std::string text) { return {Kind::Json, std::move(text)}; }
    static EmbeddingError cache(std::string text) { return {Kind::Cache, std::move(text)}; }
    static EmbeddingError download(std::string text) { return {Kind::Download, std::move(text)}; }
    static EmbeddingError decode(std::string text) { return {Kind::Decode, std::move(text)}; }
    static EmbeddingError image(std::string text) { return {Kind::Image, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The wrapped error's own text (for Invalid, the message).
    const std::string& detail() const { return detail_; }
    // "Local media search: …", "Local media search cache: …" and so on.
    std::string display() const;
    // The variant name with its value, for logs: Invalid("…").
    std::string debug() const;
    // How it leaves through an IPC command: Internal with the display text.
    TavikError to_tavik() const;

    bool is_invalid(std::string_view message) const {
        return kind_ == Kind::Invalid && detail_ == message;
    }

    friend bool operator==(const EmbeddingError&, const EmbeddingError&) = default;

private:
    EmbeddingError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

template <typename T>
using Expected = std::expected<T, EmbeddingError>;

inline std::unexpected<EmbeddingError> invalid(std::string message) {
    return std::unexpected(EmbeddingError::invalid(std::move(message)));
}

}  // namespace tavik::media_embeddings
