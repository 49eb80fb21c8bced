#pragma once
// The error of every credential store operation. Messages are shown to the
// user as they are; an `Io` failure keeps only the step and the class of
// the system error, never a path or the raw error.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavik::subscription_runtime {

struct Connection;

enum class CredentialErrorKind : std::uint8_t {
    Untrusted,
    IntentChanged,
    ReconnectRequired,
    AccountMismatch,
    ReplacementUnauthorized,
    Superseded,
    DurabilityUnconfirmed,
    Io,
    RefreshInterrupted,
};

struct CredentialError {
    CredentialErrorKind kind = CredentialErrorKind::Untrusted;
    // Io only: the failed step ("open lock" …) and the error class's name.
    std::string operation;
    std::string io_kind;
    // Superseded only: the replacement that could not be applied, kept so
    // the caller can revoke its session.
    std::shared_ptr<const Connection> replacement;

    static CredentialError of(CredentialErrorKind kind) { return CredentialError{kind, {}, {}, {}}; }
    // From an errno value at the named step.
    static CredentialError io(std::string_view operation, int error_number);

    std::string message() const;
};

// The name of a system error's class, as the Io message writes it.
std::string_view errno_kind_name(int error_number);

}  // namespace tavik::subscription_runtime
