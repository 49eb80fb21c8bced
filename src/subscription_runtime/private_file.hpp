#pragma once
// The only code that touches the subscription credential files on disk.
//
// Every file and folder it opens must be a real one (never a symbolic
// link), owned by this user, readable by no one else and, for files, linked
// exactly once; anything else is refused as untrusted and never repaired,
// since a credential file another user can read, swap or hard-link is
// already compromised. Documents are at most 1 MiB; a write goes to a fresh
// staging file that is flushed, renamed over the target and then made
// durable by flushing the folder, so a crash leaves the old or the new
// document and never a torn one. Every buffer that held contents is wiped.
//
// Calls block; the store runs them on a blocking worker.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "subscription_runtime/credential_error.hpp"
#include "subscription_runtime/secret.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::subscription_runtime::private_file {

inline constexpr std::size_t kMaxBytes = 1'048'576;

// An exclusive flock on an open lock file, released when the descriptor
// closes (on every path, process exit included).
using HeldLock = utils::UniqueFd;

std::expected<void, CredentialError> prepare_directory(const std::filesystem::path& path);
// Waits as long as the lock takes; there is no time-out.
std::expected<HeldLock, CredentialError> lock(const std::filesystem::path& path);
// Nothing when the file (or a folder above it) does not exist.
std::expected<std::optional<Secret>, CredentialError> read(const std::filesystem::path& path);
std::expected<void, CredentialError> write(const std::filesystem::path& path, std::string_view bytes);
// The document bytes of what `read` found: on Linux the file holds them as
// they are, so this is a copy.
Secret unprotect(std::string_view bytes);

}  // namespace tavik::subscription_runtime::private_file
