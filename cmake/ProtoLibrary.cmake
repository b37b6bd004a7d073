# portune_proto_library(<name> ROOT <dir> PROTOS <files relative to ROOT> [DEPS <proto libs>] [GRPC] [CLIENTS])
#
# Compiles .proto files with protoc into ${PORTUNE_GEN_DIR}. For the files that
# declare a service, GRPC adds gRPC's own stubs and service bases
# (grpc_cpp_plugin); CLIENTS adds instead our lean blocking client interfaces,
# one header per service (tools/protoc-gen-client), for APIs we only call. Each file is generated only when it changes. <name> is an
# INTERFACE target that links the generated code as a whole archive, so every
# file registers in the descriptor pool even when nothing references it.
set(PORTUNE_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${PORTUNE_GEN_DIR})
# Roots searched for imports, in order. google/api protos are staged under the
# build tree by third_party/googleapis so that nothing shadows the installed
# google/protobuf files.
set(PORTUNE_PROTO_ROOTS
  ${Protobuf_INCLUDE_DIRS}
  ${CMAKE_BINARY_DIR}/proto-src
  ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/staging/src
  # The product's API files register under paths relative to its module
  # ("common/v1alpha1/page.proto").
  ${CMAKE_SOURCE_DIR}/staging/src/vorn.io/api)
find_program(PORTUNE_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
# protoc as every rule runs it: quiet about the unused imports the API files
# keep on purpose (cmake/kept-imports.txt).
set(PORTUNE_PROTOC bash ${CMAKE_CURRENT_LIST_DIR}/run-protoc.sh ${CMAKE_CURRENT_LIST_DIR}/kept-imports.txt
    $<TARGET_FILE:protobuf::protoc>)

function(portune_proto_library name)
  cmake_parse_arguments(P "GRPC;CLIENTS" "ROOT" "PROTOS;DEPS" ${ARGN})
  if(NOT P_ROOT)
    set(P_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(include_args)
  foreach(root IN LISTS PORTUNE_PROTO_ROOTS)
    list(APPEND include_args -I${root})
  endforeach()
  set(srcs)
  foreach(proto IN LISTS P_PROTOS)
    get_filename_component(dir ${proto} DIRECTORY)
    get_filename_component(stem ${proto} NAME_WE)
    set(base ${PORTUNE_GEN_DIR}/${dir}/${stem})
    set(outs ${base}.pb.cc ${base}.pb.h)
    set(args --cpp_out=${PORTUNE_GEN_DIR})
    if(IS_ABSOLUTE ${P_ROOT})
      set(src_file ${P_ROOT}/${proto})
    else()
      set(src_file ${CMAKE_CURRENT_SOURCE_DIR}/${P_ROOT}/${proto})
    endif()
    set(with_grpc FALSE)
    set(service_lines)
    if(P_GRPC OR P_CLIENTS)
      file(STRINGS ${src_file} service_lines REGEX "^service[ \t]")
    endif()
    if(P_GRPC AND service_lines)
      set(with_grpc TRUE)
    endif()
    set(client_srcs)
    set(plugin_dep)
    if(P_CLIENTS AND service_lines)
      list(APPEND outs ${base}.client_fwd.h)
      foreach(line IN LISTS service_lines)
        string(REGEX REPLACE "^service[ \t]+([A-Za-z0-9_]+).*" "\\1" service ${line})
        string(TOLOWER ${service} lower)
        list(APPEND outs ${base}_${lower}.client.h ${base}_${lower}.client_unimplemented.h ${base}_${lower}.client.cc)
        list(APPEND client_srcs ${base}_${lower}.client.cc)
      endforeach()
      list(APPEND args --client_out=${PORTUNE_GEN_DIR}
                       --plugin=protoc-gen-client=$<TARGET_FILE:protoc-gen-client>)
      set(plugin_dep protoc-gen-client)
    endif()
    if(with_grpc)
      list(APPEND outs ${base}.grpc.pb.cc ${base}.grpc.pb.h ${base}_mock.grpc.pb.h)
      list(APPEND args --grpc_out=generate_mock_code=true:${PORTUNE_GEN_DIR}
                       --plugin=protoc-gen-grpc=${PORTUNE_GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${PORTUNE_PROTOC} ${args} ${include_args} ${proto}
      DEPENDS ${src_file} protobuf::protoc ${plugin_dep}
      WORKING_DIRECTORY ${PORTUNE_GEN_DIR}
      COMMENT "protoc ${proto}"
      VERBATIM)
    # The .proto's size stands for the generated code's compile cost when
    # the generated sources are batched.
    file(SIZE ${src_file} proto_size)
    set_source_files_properties(${base}.pb.cc PROPERTIES PORTUNE_UNITY_WEIGHT ${proto_size})
    list(APPEND srcs ${base}.pb.cc)
    if(with_grpc)
      math(EXPR grpc_weight "${proto_size} / 4")
      set_source_files_properties(${base}.grpc.pb.cc PROPERTIES PORTUNE_UNITY_WEIGHT ${grpc_weight})
      list(APPEND srcs ${base}.grpc.pb.cc)
    endif()
    # A client file is a small class per service over the transport interface.
    if(client_srcs)
      set_source_files_properties(${client_srcs} PROPERTIES PORTUNE_UNITY_WEIGHT 2500)
    endif()
    list(APPEND srcs ${client_srcs})
  endforeach()
  portune_unity_generated(${name}_archive srcs ${srcs})
  add_library(${name}_archive STATIC ${srcs})
  target_include_directories(${name}_archive SYSTEM PUBLIC ${PORTUNE_GEN_DIR})
  target_link_libraries(${name}_archive PUBLIC protobuf::libprotobuf ${P_DEPS})
  if(P_GRPC)
    target_link_libraries(${name}_archive PUBLIC gRPC::grpc++)
  endif()
  if(P_CLIENTS)
    # The clients call through the transport interface of the shared gRPC
    # helpers (pkg/utils/grpc/unary_transport.h); whoever builds them gets
    # our HTTP/2 transport with them.
    target_include_directories(${name}_archive PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name}_archive PUBLIC absl::status vorn_grpc_http2)
  endif()
  # Generated code is not ours to warn about.
  target_compile_options(${name}_archive PRIVATE -w)
  portune_use_pch(${name}_archive generated)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_archive>")
endfunction()
