#pragma once
// A stand-in of the public content services that graphic templates load
// from: one HTTPS server on 127.0.0.1 with a certificate for their host
// names, signed by a CA made for the test, serving the real npm packages of
// the animation library, the Lottie player and the Pretendard font. Fetches
// reach it through connect-to routes; tests add routes of their own for
// misbehaving replies.

#include <filesystem>
#include <string>
#include <vector>

#include "graphics/graphic_template.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::test {

inline constexpr std::string_view kGsapVersion = "3.15.1";
inline constexpr std::string_view kLottieVersion = "5.13.0";
inline constexpr std::string_view kPretendardVersion = "1.3.9";

// The unpacked "package" folders, packed with npm once per build tree.
struct TemplatePackages {
    std::filesystem::path gsap;
    std::filesystem::path lottie;
    std::filesystem::path pretendard;
};
// Throws with npm's complaint when the packages cannot be had.
const TemplatePackages& template_packages();

// A CA and a server certificate for `hosts`, made with openssl in `folder`.
struct TestCertificates {
    std::filesystem::path ca_file;
    TlsFiles server;
};
TestCertificates make_test_certificates(const std::filesystem::path& folder, const std::vector<std::string>& hosts);

class TemplateCdn {
public:
    static constexpr std::string_view kNpmHost = "cdn.jsdelivr.net";
    static constexpr std::string_view kLibraryHost = "cdnjs.cloudflare.com";
    static constexpr std::string_view kFontCssHost = "fonts.googleapis.com";
    static constexpr std::string_view kFontFileHost = "fonts.gstatic.com";

    TemplateCdn();

    LoopbackHttpServer& server() { return *server_; }
    const TemplatePackages& packages() const { return packages_; }
    // Routes to the stand-in and its CA; `total_limit` as given.
    graphic_template::FetchSettings fetch_settings(std::chrono::milliseconds total_limit =
                                                       std::chrono::milliseconds(30'000)) const;
    graphic_template::FetchFn fetch() const { return graphic_template::fetcher(fetch_settings()); }

    // The public URLs of the package files.
    static std::string gsap_url(std::string_view file);        // file inside the gsap package
    static std::string lottie_url(std::string_view file);      // file of build/player
    static std::string pretendard_url(std::string_view file);  // file inside the pretendard repository

private:
    ScratchDir scratch_{"template-cdn"};
    TemplatePackages packages_;
    TestCertificates certificates_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace tavik::test
