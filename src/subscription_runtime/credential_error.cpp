#include "subscription_runtime/credential_error.hpp"

#include <cerrno>

namespace tavik::subscription_runtime {

std::string_view errno_kind_name(int e) {
    switch (e) {
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EEXIST: return "AlreadyExists";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "QuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EMLINK: return "TooManyLinks";
    case EXDEV: return "CrossesDevices";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case ENFILE:
    case EMFILE: return "TooManyOpenFiles";
    case EIO: return "InputOutputError";
    case ENOMEM: return "OutOfMemory";
    case EINVAL: return "InvalidInput";
    case EINTR: return "Interrupted";
    case EAGAIN: return "WouldBlock";  // EWOULDBLOCK is the same value here
    case EDEADLK: return "Deadlock";
    case ESTALE: return "StaleNetworkFileHandle";
    case ENOSYS:
    case ENOTSUP: return "Unsupported";  // EOPNOTSUPP is the same value on Linux
    default: return "Uncategorized";
    }
}

CredentialError CredentialError::io(std::string_view operation, int error_number) {
    return CredentialError{CredentialErrorKind::Io, std::string(operation), std::string(errno_kind_name(error_number)),
                           {}};
}

std::string CredentialError::message() const {
    switch (kind) {
    case CredentialErrorKind::Untrusted: return "Saved subscription credentials could not be verified.";
    case CredentialErrorKind::IntentChanged:
        return "The subscription account changed. The earlier action was not applied.";
    case CredentialErrorKind::ReconnectRequired: return "Reconnect this account before using its subscription.";
    case CredentialErrorKind::AccountMismatch: return "The provider returned credentials for a different account.";
    case CredentialErrorKind::ReplacementUnauthorized:
        return "The replacement credentials do not authorize subscription use.";
    case CredentialErrorKind::Superseded:
        return "The refreshed session was superseded. Revoke the unused replacement session.";
    case CredentialErrorKind::DurabilityUnconfirmed:
        return "Subscription credentials were published, but storage durability could not be confirmed. Reopen the "
               "connection settings.";
    case CredentialErrorKind::Io: return "Credential storage failed during " + operation + ": " + io_kind;
    case CredentialErrorKind::RefreshInterrupted: return "Token refresh was interrupted; reconnect this account.";
    }
    return "Saved subscription credentials could not be verified.";
}

}  // namespace tavik::subscription_runtime
