// The codecs of "server/types.hpp", compiled once for the whole program.

#include "server/types.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::server::types::UserResponse);
TAVIK_JSON_INSTANTIATE(tavik::server::types::AuthTokenResponse);
TAVIK_JSON_INSTANTIATE(tavik::server::types::RefreshResp);
TAVIK_JSON_INSTANTIATE(tavik::server::types::OtpRequestBody);
TAVIK_JSON_INSTANTIATE(tavik::server::types::OtpVerifyBody);
TAVIK_JSON_INSTANTIATE(tavik::server::types::ProfileUpdateBody);
