# RE2, the regular-expression library, as the target vendrel::re2 (included
# once, from the top CMakeLists.txt). Link it to what calls RE2:
#   target_link_libraries(<target> PRIVATE vendrel::re2)   # #include <re2/re2.h>
#
# Natively it is Debian's libre2-dev, found through its re2.pc: a shared
# library, so that dpkg-shlibdeps puts Debian's RE2 package into the .deb's
# Depends. For Windows it is built here as a static library, with the
# project's toolchain and target flags, from Debian's source package of the
# version in cmake/re2.version, which scripts/setup (scripts/re2-source)
# fetches once and prepares outside the build tree.
include_guard(GLOBAL)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VENDREL_RE2 REQUIRED IMPORTED_TARGET re2)
  add_library(vendrel_re2 INTERFACE)
  target_link_libraries(vendrel_re2 INTERFACE PkgConfig::VENDREL_RE2)
  add_library(vendrel::re2 ALIAS vendrel_re2)
  return()
endif()

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/re2.version VENDREL_RE2_VERSION LIMIT_COUNT 1)
set(cache /var/cache/vendrel-re2)
if(DEFINED ENV{VENDREL_RE2_CACHE})
  set(cache $ENV{VENDREL_RE2_CACHE})
endif()
set(VENDREL_RE2_SOURCE ${cache}/re2-${VENDREL_RE2_VERSION} CACHE PATH
  "RE2's sources with their tables, as scripts/re2-source leaves them")
if(NOT EXISTS ${VENDREL_RE2_SOURCE}/.vendrel-made-from)
  message(FATAL_ERROR "No RE2 sources in ${VENDREL_RE2_SOURCE}: run scripts/setup")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/re2.version ${VENDREL_RE2_SOURCE}/.vendrel-made-from)

# The library's sources as RE2's own CMakeLists.txt of that version lists
# them (its install rules and tests are not wanted here).
set(sources
  re2/bitstate.cc re2/compile.cc re2/dfa.cc re2/filtered_re2.cc re2/mimics_pcre.cc re2/nfa.cc
  re2/onepass.cc re2/parse.cc re2/perl_groups.cc re2/prefilter.cc re2/prefilter_tree.cc re2/prog.cc
  re2/re2.cc re2/regexp.cc re2/set.cc re2/simplify.cc re2/stringpiece.cc re2/tostring.cc
  re2/unicode_casefold.cc re2/unicode_groups.cc util/rune.cc util/strutil.cc)
list(TRANSFORM sources PREPEND ${VENDREL_RE2_SOURCE}/)
# Built only when something links it.
add_library(vendrel_re2 STATIC EXCLUDE_FROM_ALL ${sources})
target_include_directories(vendrel_re2 SYSTEM PUBLIC ${VENDREL_RE2_SOURCE})
target_link_libraries(vendrel_re2 PRIVATE vendrel_target_flags)
# With exceptions, unlike the project's own code: RE2 allocates with new
# and does not catch, so a failed allocation must unwind through its frames
# (their destructors release its locks) to the code that calls RE2 and
# turns std::bad_alloc into OutOfMemory. Built without them, the bad_alloc
# never reaches that code (tests/re2_smoke_test.cpp then never returns
# under Wine). RE2 needs no RTTI.
target_compile_options(vendrel_re2 PRIVATE -fexceptions -fno-rtti)
# As RE2's own build defines them for Windows.
target_compile_definitions(vendrel_re2 PRIVATE UNICODE _UNICODE STRICT NOMINMAX
  _CRT_SECURE_NO_WARNINGS _SCL_SECURE_NO_WARNINGS)
if(VENDREL_MAP_SOURCE_FOLDER)
  # Its file names (in RE2's log lines) without the cache's folder.
  target_compile_options(vendrel_re2 PRIVATE "-ffile-prefix-map=${VENDREL_RE2_SOURCE}=re2")
endif()
add_library(vendrel::re2 ALIAS vendrel_re2)
