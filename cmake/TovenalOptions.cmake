# One INTERFACE target carries the language level, the warnings and the sanitizers; every target of
# the project links it.
add_library(tovenal_options INTERFACE)
target_compile_features(tovenal_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
if(MSVC)
  # /utf-8: the sources are UTF-8 without a byte-order mark, and their Spanish literals must stay
  # UTF-8 in the program whatever the machine's code page. /Zc:__cplusplus: the real language
  # level in __cplusplus. NOMINMAX: <windows.h> must not turn std::min and std::max into macros.
  target_compile_options(tovenal_options INTERFACE
    /W4 /permissive- /utf-8 /Zc:__cplusplus /Zc:preprocessor /EHsc
    $<$<BOOL:${TOVENAL_WERROR}>:/WX>)
  target_compile_definitions(tovenal_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN
                             _CRT_SECURE_NO_WARNINGS)
  if(TOVENAL_SANITIZE)
    target_compile_options(tovenal_options INTERFACE /fsanitize=address)
  endif()
else()
  target_compile_options(tovenal_options INTERFACE
    -Wall -Wextra -Wpedantic -Wold-style-cast -Woverloaded-virtual
    $<$<BOOL:${TOVENAL_WERROR}>:-Werror>)
  if(WIN32)
    # mingw-w64: the same Windows headers as MSVC sees.
    target_compile_definitions(tovenal_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
  endif()
  if(TOVENAL_SANITIZE)
    target_compile_options(tovenal_options INTERFACE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(tovenal_options INTERFACE -fsanitize=address,undefined)
  endif()
endif()

# Every target that uses Qt links this: text meets QString only through a named encoding
# (QStringLiteral, QLatin1String, QString::fromUtf8, u"..."_s), never by an implicit conversion
# that would take the bytes for whatever the locale says.
add_library(tovenal_qt_text INTERFACE)
target_compile_definitions(tovenal_qt_text INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)

# In the fuzzing tree every library is instrumented for coverage, so libFuzzer sees inside them; the
# fuzz targets themselves add -fsanitize=fuzzer.
if(TOVENAL_FUZZ)
  target_compile_options(tovenal_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  target_link_options(tovenal_options INTERFACE -fsanitize=address,undefined)
endif()

# The leak checker does not follow the thread-local storage of libraries loaded while running
# (intercept_tls_get_addr=0): the PDF writer loads every Qt image plugin, the JPEG one brings
# libjpeg's thread-local storage, and when the plugins are unloaded at exit gcc 12's checker reads
# that freed storage and crashes ("Tracer caught signal 11") in about one run in four. The
# storage of the libraries loaded at start, ours among them, is still scanned.
set(TOVENAL_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0")

set(TOVENAL_LSAN_OPTIONS "suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
set(TOVENAL_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1")

# Adds a test directory's executable as one ctest test. Widget tests need no display. The same
# settings are compiled into the program (tests/support/environment.cpp), so that it runs alike
# outside ctest; the Windows tree's programs, run under Wine, take them from ctest only.
function(tovenal_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tovenal_options ${T_LIBS})
  if(NOT WIN32)
    if(NOT TARGET tovenal_test_environment)
      add_library(tovenal_test_environment OBJECT ${CMAKE_SOURCE_DIR}/tests/support/environment.cpp)
      target_link_libraries(tovenal_test_environment PRIVATE tovenal_options)
      target_compile_definitions(tovenal_test_environment PRIVATE
        TOVENAL_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOVENAL_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
        TOVENAL_TEST_DB_FILE="${TOVENAL_DB_FILE}" TOVENAL_TEST_ASAN_OPTIONS="${TOVENAL_ASAN_OPTIONS}")
    endif()
    target_link_libraries(${name} PRIVATE tovenal_test_environment)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;TOVENAL_SOURCE_DIR=${CMAKE_SOURCE_DIR};TOVENAL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TOVENAL_DB_FILE=${TOVENAL_DB_FILE};ASAN_OPTIONS=${TOVENAL_ASAN_OPTIONS};LSAN_OPTIONS=${TOVENAL_LSAN_OPTIONS};UBSAN_OPTIONS=${TOVENAL_UBSAN_OPTIONS}"
    LABELS "${T_LABELS}")
endfunction()

# A libFuzzer target with a short run as a ctest test (label "fuzz"). New inputs go to a working
# corpus in the build tree, so the committed seed corpus stays as it is.
function(tovenal_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE tovenal_options ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -print_final_stats=1
                   ${work} ${F_CORPUS}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
  add_dependencies(fuzz_all ${name})
endfunction()

# A test of the program's own units: it runs as the program does, with the version block in its
# executable and the planning server and its database built before it.
function(tovenal_add_app_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  tovenal_add_test(${name} SOURCES ${A_SOURCES} LIBS ${A_LIBS})
  if(A_INCLUDES)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
  endif()
  tovenal_embed_version(${name} ${CMAKE_SOURCE_DIR}/app/resources/version.rc)
  add_dependencies(${name} tovenal-server tovenal-db)
endfunction()
