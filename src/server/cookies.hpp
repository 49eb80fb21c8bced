#pragma once
// The product server's saved session cookies. The client keeps no cookie
// jar in this build yet: there is nothing to load into it.

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::server::cookies {

inline void hydrate(const TavikServerClient&) {}

}  // namespace tavik::server::cookies
