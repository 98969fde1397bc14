# GoogleTest from Debian's sources, built with whichever compiler this build
# uses (so the Windows tests are Windows programs too), and a helper that
# adds a test program which ctest runs directly or, for Windows, through
# scripts/wine-run with a Wine prefix inside the build tree.
set(VENDREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(WIN32)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
if(NOT TARGET gtest)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Environment for a test that runs a Windows program.
function(vendrel_test_environment test)
  if(WIN32)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "WINEPREFIX=${VENDREL_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
  endif()
endfunction()

# vendrel_add_gtest(name source... LIBS lib...)
function(vendrel_add_gtest name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vendrel_flags gtest gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  vendrel_test_environment(${name})
endfunction()
