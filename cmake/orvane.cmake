# Helpers that keep each folder's CMakeLists.txt to a few lines.

# orvane_library(<name> SOURCES <files...> [DEPS <targets...>])
# A static library for one source folder; headers are included as
# "platform/log/logger.h" etc. relative to src/.
function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  # Whatever links one of our libraries may use Asio and Beast, whose
  # compiled parts live in this one library (separate compilation).
  if(NOT name STREQUAL "orvane_platform_asio")
    target_link_libraries(${name} PUBLIC orvane_platform_asio)
  endif()
endfunction()

# orvane_test(<name> SOURCES <files...> [DEPS <targets...>])
# One GoogleTest binary per test folder; the macro ORVANE_SOURCE_DIR names the
# source tree, for tests that read committed data files.
function(orvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Under an emulator a death test cannot re-execute the test binary itself
  # (binfmt_misc may not know the target): it forks without exec instead.
  # G_SLICE: qemu-user keeps its translated code in a GLib tree whose node
  # allocator has a lock of its own, which fork does not hand over. A child
  # forked while another thread held it (every curl or program a test starts)
  # hung in its first translation, before exec; with plain malloc, which
  # fork leaves usable, it cannot.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 EXTRA_ARGS --gtest_death_test_style=fast
                         PROPERTIES ENVIRONMENT G_SLICE=always-malloc)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
