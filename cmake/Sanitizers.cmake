# AddressSanitizer + UndefinedBehaviorSanitizer for the CI preset. Applied
# globally so that every object, vendored ones included, is instrumented the
# same way; a report stops the program (no recovery).
option(TAVIK_SANITIZE "Build with ASan and UBSan" OFF)
if(TAVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Line tables and function names are all a sanitizer report or a backtrace
  # reads; full debug information doubled the memory of the largest compiles
  # and of the test programs' links.
  add_compile_options(-g1)
endif()
