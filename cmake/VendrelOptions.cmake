# Flags shared by everything the project builds itself.
add_library(vendrel_flags INTERFACE)
target_compile_options(vendrel_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers -fno-exceptions -fno-rtti)
# And those that the libraries built from others' sources for the
# programs (RE2 for Windows, cmake/VendrelRe2.cmake) get too.
add_library(vendrel_target_flags INTERFACE)
target_link_libraries(vendrel_flags INTERFACE vendrel_target_flags)
if(WIN32)
  # SSE2 for the record scan; every Windows machine that matters has it.
  target_compile_options(vendrel_target_flags INTERFACE -msse2)
  # No MinGW runtime DLLs to ship or to find under Wine.
  target_link_options(vendrel_target_flags INTERFACE -static -static-libgcc -static-libstdc++)
  # Hardening as far as mingw-w64 offers it for 32-bit programs: address
  # space layout randomization (with the relocations it needs), no code run
  # from data pages, canaries (libssp, linked statically) and checked string
  # calls; no build time in the header, so two builds are the same bytes.
  target_compile_options(vendrel_target_flags INTERFACE -fstack-protector-strong)
  target_compile_definitions(vendrel_target_flags INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  target_link_options(vendrel_target_flags INTERFACE -fstack-protector-strong
    -Wl,--dynamicbase,--nxcompat,--tsaware,--no-insert-timestamp)
endif()

# Sanitizer builds: -DVENDREL_SANITIZE=address,undefined
set(VENDREL_SANITIZE "" CACHE STRING "sanitizers for every target (e.g. address,undefined)")
if(VENDREL_SANITIZE)
  add_compile_options(-fsanitize=${VENDREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VENDREL_SANITIZE})
  if(VENDREL_SANITIZE MATCHES "undefined")
    # The vptr check needs RTTI, which the project builds without; it would
    # report every virtual call of GoogleTest's that crosses into a test.
    add_compile_options(-fno-sanitize=vptr)
  endif()
endif()

# Fuzzing builds (clang, the `fuzz` preset): everything is instrumented for
# libFuzzer's coverage; only the fuzz targets link libFuzzer itself.
option(VENDREL_FUZZ "instrument for libFuzzer and build the fuzz targets" OFF)
if(VENDREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The engine's stated invariants (VENDREL_ASSERT, engine/checks.h) are
# checked in the sanitizer and fuzzing builds, where every test and every
# fuzzed input then checks them too; Release builds leave them out.
if(VENDREL_SANITIZE OR VENDREL_FUZZ)
  add_compile_definitions(VENDREL_CHECKS=1)
endif()

# Release builds (scripts/package): the sources' folder is written as "."
# into the programs, so that where the sources lay leaves no trace.
option(VENDREL_MAP_SOURCE_FOLDER "write the sources' folder as . into the programs" OFF)
if(VENDREL_MAP_SOURCE_FOLDER)
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
endif()
