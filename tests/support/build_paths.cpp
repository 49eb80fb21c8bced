#include "support/build_paths.hpp"

namespace tavik::test::build_paths {

const char* test_data_dir() { return TAVIK_PATH_TEST_DATA_DIR; }
const char* test_npm_cache() { return TAVIK_PATH_TEST_NPM_CACHE; }
const char* web_ui_dir() { return TAVIK_PATH_WEB_UI_DIR; }
const char* mlt_repository() { return TAVIK_PATH_MLT_REPOSITORY; }
const char* mlt_data() { return TAVIK_PATH_MLT_DATA; }
const char* mlt_module() { return TAVIK_PATH_MLT_MODULE; }
const char* fake_module() { return TAVIK_PATH_FAKE_MODULE; }
const char* fake_mlt() { return TAVIK_PATH_FAKE_MLT; }
const char* fake_mlt_no_cancel() { return TAVIK_PATH_FAKE_MLT_NO_CANCEL; }
const char* fake_mlt_cancel_v2() { return TAVIK_PATH_FAKE_MLT_CANCEL_V2; }
const char* fake_mlt_no_mix_add() { return TAVIK_PATH_FAKE_MLT_NO_MIX_ADD; }
const char* peer_env() { return TAVIK_PATH_PEER_ENV; }

}  // namespace tavik::test::build_paths
