# The RPC port and the quarn client bound stream resets and CONTINUATION
# frames through two nghttp2 options that upstream released in 1.57.0 and
# 1.61.0. Debian 12's 1.52.0 carries both only as security backports, from
# 1.52.0-1+deb12u2 on; an older package builds a port that cannot hold those
# bounds, so the configure step stops here instead.
include(CheckSymbolExists)
include(CMakePushCheckState)

function(portune_require_nghttp2_options)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_INCLUDES ${NGHTTP2_INCLUDE_DIRS})
  set(CMAKE_REQUIRED_LIBRARIES ${NGHTTP2_LINK_LIBRARIES})
  set(CMAKE_REQUIRED_QUIET ON)
  set(missing "")
  foreach(option IN ITEMS nghttp2_option_set_stream_reset_rate_limit
                          nghttp2_option_set_max_continuations)
    string(TOUPPER "PORTUNE_HAVE_${option}" var)
    check_symbol_exists(${option} "nghttp2/nghttp2.h" ${var})
    if(NOT ${var})
      list(APPEND missing ${option})
    endif()
  endforeach()
  cmake_pop_check_state()
  if(missing)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR
      "libnghttp2 ${NGHTTP2_VERSION} lacks ${missing_text}. "
      "The build needs Debian's libnghttp2-dev 1.52.0-1+deb12u2 or later "
      "(bookworm's current security update), or nghttp2 1.61.0 or later upstream.")
  endif()
endfunction()
