#pragma once
// The error of the local project repository, shown to callers by its
// display text. Only the variants raised so far are here.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik::state::local_project_repository {

namespace repository_error {
// A request or key that breaks a rule of the repository.
struct InvalidOperation {
    std::string text;
    friend bool operator==(const InvalidOperation&, const InvalidOperation&) = default;
};
// Stored data that cannot be what the schema allows.
struct Integrity {
    std::string text;
    friend bool operator==(const Integrity&, const Integrity&) = default;
};
}  // namespace repository_error

class RepositoryError {
public:
    using Kind = std::variant<repository_error::InvalidOperation, repository_error::Integrity>;

    template <class K>
        requires std::is_constructible_v<Kind, K&&>
    RepositoryError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit by design

    const Kind& kind() const { return kind_; }
    // "invalid document operation: …", "project repository integrity check
    // failed: …".
    std::string to_string() const;

    friend bool operator==(const RepositoryError&, const RepositoryError&) = default;

private:
    Kind kind_;
};

}  // namespace tavik::state::local_project_repository
