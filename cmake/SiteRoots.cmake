# Embeds the roots file (VELLOX_SITE_ROOTS) as the built-in roots. The program
# reads the embedded text with the same parser as a --roots file; the parser
# (with the address type it reads addresses with, over libcurl) also checks the
# file here, at configure time, so a bad file fails the build before anything
# is compiled.
if(NOT EXISTS "${VELLOX_SITE_ROOTS}")
  message(FATAL_ERROR "VELLOX_SITE_ROOTS: no such file: ${VELLOX_SITE_ROOTS}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELLOX_SITE_ROOTS}")

try_run(_roots_run _roots_compiled
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/check_roots.cc ${PROJECT_SOURCE_DIR}/search/site_roots.cc
                ${PROJECT_SOURCE_DIR}/search/regular_file.cc
                ${PROJECT_SOURCE_DIR}/platform/curl_url.cc ${PROJECT_SOURCE_DIR}/platform/xdg_base_dirs.cc
        CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}"
        LINK_LIBRARIES CURL::libcurl
        CXX_STANDARD 20
        COMPILE_OUTPUT_VARIABLE _roots_compile_output
        RUN_OUTPUT_VARIABLE _roots_output
        ARGS "${VELLOX_SITE_ROOTS}")
if(NOT _roots_compiled)
  message(FATAL_ERROR "cannot build the roots file check:\n${_roots_compile_output}")
endif()
if(NOT _roots_run EQUAL 0)
  string(STRIP "${_roots_output}" _roots_output)
  # Indented, the message is not rewrapped: "FILE:LINE: what is wrong" stays one line.
  message(FATAL_ERROR "  ${_roots_output}")
endif()

# The file's bytes as a C array: no quoting of any character can go wrong.
file(READ "${VELLOX_SITE_ROOTS}" _roots_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," VELLOX_ROOTS_BYTES "${_roots_hex}")
# Named in messages by its file name alone: no build path in the program.
get_filename_component(VELLOX_ROOTS_NAME "${VELLOX_SITE_ROOTS}" NAME)
string(REPLACE "\\" "\\\\" VELLOX_ROOTS_NAME "${VELLOX_ROOTS_NAME}")
string(REPLACE "\"" "\\\"" VELLOX_ROOTS_NAME "${VELLOX_ROOTS_NAME}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/site_roots_builtin.cc.in"
               "${CMAKE_CURRENT_BINARY_DIR}/generated/site_roots_builtin.cc" @ONLY)
