#pragma once
// JSON codecs of the generation client's records.

#include "server/tasks.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::server::UploadResponse>
    : tavik::json::Record<tavik::server::UploadResponse, "UploadResponse"> {
    using U = tavik::server::UploadResponse;
    static constexpr auto fields = std::tuple{field<"url">(&U::url), field<"s3_key">(&U::s3_key).with_default()};
};
