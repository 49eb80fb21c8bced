#pragma once
// The generation client's records and error mapping that the file upload
// uses: the upload answer and the status-to-error rule of single calls.

#include <string>
#include <string_view>

#include "server/server_error.hpp"

namespace tavik::server {

// The answer of POST /v0/files/upload: "url" required, "s3_key" empty when
// absent, unknown keys ignored.
struct UploadResponse {
    std::string url;
    std::string s3_key;

    friend bool operator==(const UploadResponse&, const UploadResponse&) = default;
};

// The answer of GET /v0/files/{id}: "download_url" required, unknown keys
// ignored.
struct FileDownloadResponse {
    std::string download_url;

    friend bool operator==(const FileDownloadResponse&, const FileDownloadResponse&) = default;
};

// 401 Unauthorized; 403 Forbidden with the JSON body's "detail" text when
// it is a string, else the body; any other status BadStatus.
ServerError server_error_from_status(std::uint16_t status, std::string_view body);

}  // namespace tavik::server
