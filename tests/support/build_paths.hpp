#pragma once

// Paths of this checkout and its build, for the tests. They are compiled
// into one small object (build_paths.cpp) rather than onto every test
// object's command line, so a test object does not depend on where the
// checkout lives and the compiler cache shares it between clones. The build
// includes this header in every test source, hence the macros.

namespace tavik::test::build_paths {

const char* test_data_dir();
const char* test_npm_cache();
const char* web_ui_dir();
const char* mlt_repository();
const char* mlt_data();
const char* mlt_module();
const char* fake_module();
const char* fake_mlt();
const char* fake_mlt_no_cancel();
const char* fake_mlt_cancel_v2();
const char* fake_mlt_no_mix_add();
const char* peer_env();

}  // namespace tavik::test::build_paths

#define TAVIK_TEST_DATA_DIR (::tavik::test::build_paths::test_data_dir())
#define TAVIK_TEST_NPM_CACHE (::tavik::test::build_paths::test_npm_cache())
#define TAVIK_WEB_UI_DIR (::tavik::test::build_paths::web_ui_dir())
#define TAVIK_MLT_REPOSITORY (::tavik::test::build_paths::mlt_repository())
#define TAVIK_MLT_DATA (::tavik::test::build_paths::mlt_data())
#define TAVIK_MLT_MODULE (::tavik::test::build_paths::mlt_module())
#define TAVIK_FAKE_MODULE (::tavik::test::build_paths::fake_module())
#define TAVIK_FAKE_MLT (::tavik::test::build_paths::fake_mlt())
#define TAVIK_FAKE_MLT_NO_CANCEL (::tavik::test::build_paths::fake_mlt_no_cancel())
#define TAVIK_FAKE_MLT_CANCEL_V2 (::tavik::test::build_paths::fake_mlt_cancel_v2())
#define TAVIK_FAKE_MLT_NO_MIX_ADD (::tavik::test::build_paths::fake_mlt_no_mix_add())
#define TAVIK_PEER_ENV (::tavik::test::build_paths::peer_env())
