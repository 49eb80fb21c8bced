#pragma once
// Paths of the source and build trees that the test programs read. They are
// kept off the compiler's command line: each program defines them in one
// generated source (tavik_test_paths in tests/CMakeLists.txt), so a test
// compiles to the same object in every checkout and a fresh clone takes it
// from the compiler cache. Every test source sees this header first.

namespace tavik::test::build_paths {

extern const char* const test_data_dir;
extern const char* const web_ui_dir;
extern const char* const test_npm_cache;
extern const char* const mlt_repository;
extern const char* const mlt_data;
extern const char* const mlt_module;
extern const char* const fake_module;
extern const char* const fake_mlt;
extern const char* const fake_mlt_no_cancel;
extern const char* const fake_mlt_cancel_v2;
extern const char* const fake_mlt_no_mix_add;
// The environment prefix of the peer programs (melt, ffmpeg) a test runs.
extern const char* const peer_env;

}  // namespace tavik::test::build_paths

#define TAVIK_TEST_DATA_DIR (::tavik::test::build_paths::test_data_dir)
#define TAVIK_WEB_UI_DIR (::tavik::test::build_paths::web_ui_dir)
#define TAVIK_TEST_NPM_CACHE (::tavik::test::build_paths::test_npm_cache)
#define TAVIK_MLT_REPOSITORY (::tavik::test::build_paths::mlt_repository)
#define TAVIK_MLT_DATA (::tavik::test::build_paths::mlt_data)
#define TAVIK_MLT_MODULE (::tavik::test::build_paths::mlt_module)
#define TAVIK_FAKE_MODULE (::tavik::test::build_paths::fake_module)
#define TAVIK_FAKE_MLT (::tavik::test::build_paths::fake_mlt)
#define TAVIK_FAKE_MLT_NO_CANCEL (::tavik::test::build_paths::fake_mlt_no_cancel)
#define TAVIK_FAKE_MLT_CANCEL_V2 (::tavik::test::build_paths::fake_mlt_cancel_v2)
#define TAVIK_FAKE_MLT_NO_MIX_ADD (::tavik::test::build_paths::fake_mlt_no_mix_add)
#define TAVIK_PEER_ENV (::tavik::test::build_paths::peer_env)
