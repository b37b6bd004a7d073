# Precompiled headers, one per kind of target: each is compiled once, by a
# small target of its own with the flags of its kind, and every target of the
# kind reuses it (REUSE_FROM). Only stable library headers go in, never the
# project's own, so that editing a source never rebuilds one.
#
# GCC takes a precompiled header only where the flags match the ones it was
# made with (-Winvalid-pch says when not, and the header is then read as
# text), so every target of a kind compiles with -pthread like its donor.

option(PORTUNE_PRECOMPILED_HEADERS "Precompile the heavy library headers once per kind of target" ON)

# The project's libraries and programs: the standard library, abseil's
# status and strings, nlohmann-json and the protobuf message interface.
set(PORTUNE_PCH_LIBRARY
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <set> <string>
  <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <absl/status/status.h>
  <absl/status/statusor.h>
  <absl/strings/str_cat.h>
  <absl/strings/string_view.h>
  <nlohmann/json.hpp>
  <google/protobuf/message.h>)

# The tests: the same, and GoogleTest with GoogleMock.
set(PORTUNE_PCH_TEST ${PORTUNE_PCH_LIBRARY} <gtest/gtest.h> <gmock/gmock.h>)

# The generated protobuf code: its runtime's headers.
set(PORTUNE_PCH_GENERATED
  <google/protobuf/arena.h>
  <google/protobuf/arenastring.h>
  <google/protobuf/descriptor.h>
  <google/protobuf/extension_set.h>
  <google/protobuf/generated_message_reflection.h>
  <google/protobuf/generated_message_util.h>
  <google/protobuf/io/coded_stream.h>
  <google/protobuf/map.h>
  <google/protobuf/map_entry.h>
  <google/protobuf/map_field_inl.h>
  <google/protobuf/message.h>
  <google/protobuf/reflection_ops.h>
  <google/protobuf/repeated_field.h>
  <google/protobuf/unknown_field_set.h>
  <google/protobuf/wire_format.h>
  <google/protobuf/wire_format_lite.h>)

# portune_pch_donor(<kind> HEADERS <headers> DEPS <targets> [OPTIONS <compile options>])
# Declares the target portune_pch_<kind> that compiles the precompiled header.
function(portune_pch_donor kind)
  cmake_parse_arguments(P "" "" "HEADERS;DEPS;OPTIONS" ${ARGN})
  set(name portune_pch_${kind})
  set(src ${CMAKE_BINARY_DIR}/pch/${kind}.cc)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Compiles the precompiled headers of the ${kind} targets.\n" @ONLY)
  add_library(${name} OBJECT ${src})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${P_OPTIONS} -pthread)
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
endfunction()

# portune_use_pch(<target> <kind>)
function(portune_use_pch target kind)
  if(NOT PORTUNE_PRECOMPILED_HEADERS)
    return()
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM portune_pch_${kind})
endfunction()

if(PORTUNE_PRECOMPILED_HEADERS)
  portune_pch_donor(library HEADERS ${PORTUNE_PCH_LIBRARY}
    DEPS protobuf::libprotobuf absl::status absl::statusor absl::strings nlohmann_json::nlohmann_json
    OPTIONS ${PORTUNE_WARNINGS})
  if(PORTUNE_BUILD_TESTS)
    portune_pch_donor(test HEADERS ${PORTUNE_PCH_TEST}
      DEPS protobuf::libprotobuf absl::status absl::statusor absl::strings nlohmann_json::nlohmann_json GTest::gmock
      OPTIONS ${PORTUNE_WARNINGS} ${PORTUNE_TEST_OPTIONS})
  endif()
  portune_pch_donor(generated HEADERS ${PORTUNE_PCH_GENERATED} DEPS protobuf::libprotobuf OPTIONS -w)
endif()
