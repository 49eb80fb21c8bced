#pragma once
// Which account is signed in, known without asking the server: the last
// confirmed user, kept in memory for this run and in "last_identity.json" in
// the credential folder for the next one. The file only counts while a
// refresh token is stored: without a stored sign-in a leftover identity
// means nothing. No operation fails to its caller; file trouble is logged
// as a warning and the in-memory value stays authoritative.

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/runtime.hpp"
#include "server/types.hpp"

namespace tavik::server::identity_cache {

inline constexpr std::string_view kIdentityFile = "last_identity.json";

// The current identity: this run's confirmed user, else the file's record
// while a refresh token is stored; none when signed out or unknown.
// Blocking (may read two small files).
std::optional<types::UserResponse> load();

// Counts the clears so far. A caller whose answer from the server may
// outlive a sign-out reads it when it starts and hands it to `save`.
std::uint64_t generation();

// Makes `user` the current identity and writes it to the file (0600,
// atomically), unless a clear came after `begun_at` (default: now), or
// comes while the file is written, which then deletes it again.
runtime::Task<void> save(types::UserResponse user, std::optional<std::uint64_t> begun_at = std::nullopt);

// Forgets the identity and deletes the file. Blocking.
void clear();

}  // namespace tavik::server::identity_cache
