# AddressSanitizer + UndefinedBehaviorSanitizer for the CI preset. Applied
# globally so that every object, vendored ones included, is instrumented the
# same way; a report stops the program (no recovery).
option(TAVIK_SANITIZE "Build with ASan and UBSan" OFF)
if(TAVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  # No redzones around globals: UBSan emits a small static record for every
  # check, one set per translation unit that the link never folds, and ASan
  # padded each with a redzone and a descriptor. That made the test programs'
  # writable data over a gigabyte, copied into every test process at start-up,
  # so parallel tests ran out of memory. Heap and stack stay fully checked.
  add_compile_options(--param=asan-globals=0)
  add_link_options(-fsanitize=address,undefined)
  # Line tables and function names are all a sanitizer report or a backtrace
  # reads; full debug information doubled the memory of the largest compiles
  # and of the test programs' links.
  add_compile_options(-g1)
endif()
