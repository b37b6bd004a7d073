# Small wrappers that keep every module's CMakeLists.txt short and alike.

set(PORTUNE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# Test sources are not optimised: with its precompiled header built the same
# way, a heavy test source compiles about a quarter faster at -O0 than at -O1.
# The code under test keeps its own flags.
set(PORTUNE_TEST_OPTIONS)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  set(PORTUNE_TEST_OPTIONS -O0)
endif()

# Every program of a ThreadSanitizer build links the annotations of abseil's
# locks (tools/tsan_locks).
function(portune_program_support name)
  if(PORTUNE_TSAN_ABSL_LOCKS)
    target_link_libraries(${name} PRIVATE vorn_tsan_absl_locks)
  endif()
endfunction()

# portune_library(<name> SRCS <files> [DEPS <targets>])
function(portune_library name)
  cmake_parse_arguments(L "" "" "SRCS;DEPS" ${ARGN})
  portune_unity_sources(${name} srcs ${L_SRCS})
  add_library(${name} STATIC ${srcs})
  portune_use_pch(${name} library)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PORTUNE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# portune_executable(<name> SRCS <files> [DEPS <targets>])
function(portune_executable name)
  cmake_parse_arguments(E "" "" "SRCS;DEPS" ${ARGN})
  portune_unity_sources(${name} srcs ${E_SRCS})
  add_executable(${name} ${srcs})
  portune_use_pch(${name} library)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PORTUNE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${E_DEPS})
  portune_program_support(${name})
endfunction()

# portune_test(<name> SRCS <files> [DEPS <targets>] [LABELS <labels>] [RESOURCE_LOCK <names>] [COST <seconds>])
# One GoogleTest binary per module; each test case becomes a CTest test.
function(portune_test name)
  if(NOT PORTUNE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "COST" "SRCS;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  portune_unity_sources(${name} srcs ${T_SRCS})
  add_executable(${name} ${srcs})
  portune_use_pch(${name} test)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${PORTUNE_WARNINGS} ${PORTUNE_TEST_OPTIONS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock vorn_gtest_main)
  portune_program_support(${name})
  # Tests find the build and source trees in the environment variables
  # PORTUNE_BUILD_DIR and PORTUNE_SOURCE_DIR, which the tests' main sets
  # (test/support); test sources carry no absolute path, so their objects do
  # not depend on where the tree lies.
  set(props_arg)
  if(T_LABELS)
    list(APPEND props_arg LABELS "${T_LABELS}")
  endif()
  # Tests that need a fixed resource (a default port) run one at a time.
  if(T_RESOURCE_LOCK)
    list(APPEND props_arg RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  # A clean tree has no timings from earlier runs, so ctest starts tests in
  # order; a long test started last keeps a small machine waiting at the end.
  # Tests given a cost start first.
  if(T_COST)
    list(APPEND props_arg COST "${T_COST}")
  endif()
  if(props_arg)
    list(PREPEND props_arg PROPERTIES)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    ${props_arg})
endfunction()

# portune_benchmark(<name> SRCS <files> [DEPS <targets>])
function(portune_benchmark name)
  if(NOT PORTUNE_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SRCS;DEPS" ${ARGN})
  portune_unity_sources(${name} srcs ${B_SRCS})
  add_executable(${name} ${srcs})
  portune_use_pch(${name} library)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
  portune_program_support(${name})
endfunction()
