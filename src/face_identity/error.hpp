#pragma once
// The one error of the face check. Each kind shows with its own text; the
// page receives it as the application error's internal kind.

#include <expected>
#include <string>
#include <system_error>

namespace tavik {
class TavikError;
}

namespace tavik::face_identity {

class FaceIdentityError {
public:
    enum class Kind { NotPrepared, Setup, Worker, Take, Io, Json };

    static FaceIdentityError not_prepared() { return {Kind::NotPrepared, {}}; }
    static FaceIdentityError setup(std::string message) { return {Kind::Setup, std::move(message)}; }
    static FaceIdentityError worker(std::string message) { return {Kind::Worker, std::move(message)}; }
    static FaceIdentityError take(std::string message) { return {Kind::Take, std::move(message)}; }
    static FaceIdentityError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static FaceIdentityError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
    static FaceIdentityError json(std::string text) { return {Kind::Json, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "Face check: prepare it first", "Face check setup: …", "Face check: …",
    // "Face check could not read the take: …".
    std::string display() const;
    TavikError to_tavik() const;

    friend bool operator==(const FaceIdentityError&, const FaceIdentityError&) = default;

private:
    FaceIdentityError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

template <typename T>
using Expected = std::expected<T, FaceIdentityError>;

}  // namespace tavik::face_identity
