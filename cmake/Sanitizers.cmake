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
  # UBSan's null and alignment checks guard every pointer use and every
  # member access, most of the instrumented code and half of the compile
  # time of a large unit. AddressSanitizer reports a null dereference itself
  # (as a SEGV on an unknown address, with the stack), and x86-64 loads and
  # stores any alignment but the vector ones, which trap on their own. The
  # other UBSan checks (overflow, bounds, shifts, enum and bool values,
  # vptr, return, unreachable) stay.
  add_compile_options(-fno-sanitize=null,alignment)
  add_link_options(-fsanitize=address,undefined)
endif()
