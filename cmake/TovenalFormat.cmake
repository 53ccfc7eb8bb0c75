# `format` rewrites every C++ file of the tree with the committed .clang-format; `format-check`
# fails, naming the files, when one differs. The list comes from git so that build trees, vendored
# references and generated files are never touched.
# A tree with the tests is one the format check runs in (./test), so there the tool is required.
find_program(TOVENAL_CLANG_FORMAT NAMES clang-format-14 clang-format)
if(NOT TOVENAL_CLANG_FORMAT AND TOVENAL_TESTS)
  message(FATAL_ERROR "clang-format not found: install the Debian package clang-format "
                      "(scripts/setup.sh test), or configure with -DTOVENAL_TESTS=OFF")
endif()
if(TOVENAL_CLANG_FORMAT)
  add_custom_target(format
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${TOVENAL_CLANG_FORMAT} -DMODE=fix
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/format.cmake
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} USES_TERMINAL VERBATIM)
  add_custom_target(format-check
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${TOVENAL_CLANG_FORMAT} -DMODE=check
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/format.cmake
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} USES_TERMINAL VERBATIM)
endif()
