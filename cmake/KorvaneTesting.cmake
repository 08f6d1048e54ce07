include(GoogleTest)

# Unit tests: no network, no sleeps; also built and run by the sanitizer presets.
add_custom_target(unit-tests)
# The few integration tests (label sanitized) that the sanitizer presets
# also build and run, with the programs they start.
add_custom_target(sanitized-tests)

# korvane_unit_test(<name> SOURCES ... LIBS ...)
function(korvane_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} korvane_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 120)
  add_dependencies(unit-tests ${name})
endfunction()

# Integration tests meet real peers inside a private network namespace;
# the binary's main enters it before any test runs, so tests share no
# network. Each counts as two processors (a unit and its peers), which keeps
# a parallel run from crowding their bounded waits on real time. TIMEOUT
# (seconds, 300 unless given) is for tests that wait out the unit's own
# minutes-long timers.
function(korvane_integration_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} korvane_test_support korvane_netns_main GTest::gmock GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS integration TIMEOUT ${T_TIMEOUT} PROCESSORS 2)
endfunction()

# Fuzz targets for parsers of outside input. The source defines
# extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t).
# With KORVANE_FUZZ (clang) it is a libFuzzer binary that scripts/test runs
# briefly; otherwise it is linked with a replay main and run as a unit test
# over its corpus folder, so every build checks the seeds.
option(KORVANE_FUZZ "Build libFuzzer targets (clang only)" OFF)
add_custom_target(fuzz-targets)
function(korvane_fuzz_target name)
  cmake_parse_arguments(T "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(KORVANE_FUZZ)
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    add_dependencies(fuzz-targets ${name})
    set_property(GLOBAL APPEND PROPERTY KORVANE_FUZZ_TARGETS "${name}|$<TARGET_FILE:${name}>|${T_CORPUS}")
  else()
    add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name} ${T_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 120)
    add_dependencies(unit-tests ${name})
  endif()
endfunction()
