# The Windows tree: the plain libraries, the planning server and the client's server link, and
# their tests, and with a Qt for Windows the client too; built with -DTOVENAL_PORTABLE=ON (the Windows cross build,
# cmake/mingw-w64-x86_64.cmake, run under Wine by scripts/windows-test.sh). Libraries that other
# systems lack are taken from what Debian ships for every architecture: GoogleTest from its
# sources, nlohmann/json and Boost's header-only Asio and Beast from its headers, SQLite from its
# source package (the amalgamation scripts/windows-test.sh generates; TOVENAL_SQLITE_SOURCE).

# GoogleTest from Debian's sources (package googletest), built with this compiler.
set(TOVENAL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT TARGET GTest::gtest)
  find_package(GTest QUIET)
endif()
if(NOT TARGET GTest::gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${TOVENAL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

# Header-only libraries from the host are staged in a folder of the tree's own, one link per
# library, so that no other host header comes along.
set(json_include ${CMAKE_BINARY_DIR}/include)

# nlohmann/json is header-only: the host's headers, alone in a folder of their own so that no
# other host header comes along.
find_package(nlohmann_json QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(TOVENAL_JSON_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann/json headers")
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK ${TOVENAL_JSON_HEADERS} ${json_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${json_include}
    INTERFACE_INCLUDE_DIRECTORIES ${json_include})
endif()

# Boost.Asio and Beast (the server's front and the client's transport): header-only.
set(TOVENAL_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost headers (Asio, Beast)")
file(MAKE_DIRECTORY ${json_include})
if(NOT EXISTS ${json_include}/boost)
  file(CREATE_LINK ${TOVENAL_BOOST_HEADERS} ${json_include}/boost SYMBOLIC)
endif()
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${json_include}
  INTERFACE_INCLUDE_DIRECTORIES ${json_include})

# SQLite from its amalgamation (sqlite3.c, sqlite3.h), built with this compiler; without it the
# server and its tests are left out.
set(TOVENAL_SQLITE_SOURCE "" CACHE PATH "Folder with SQLite's amalgamation")
if(TOVENAL_SQLITE_SOURCE)
  add_library(tovenal_sqlite3 STATIC ${TOVENAL_SQLITE_SOURCE}/sqlite3.c)
  target_include_directories(tovenal_sqlite3 SYSTEM PUBLIC ${TOVENAL_SQLITE_SOURCE})
  # The options Debian's own build uses that the server relies on: threads, math functions.
  target_compile_definitions(tovenal_sqlite3 PRIVATE SQLITE_THREADSAFE=1
                             SQLITE_ENABLE_MATH_FUNCTIONS SQLITE_OMIT_LOAD_EXTENSION)
  add_library(SQLite::SQLite3 ALIAS tovenal_sqlite3)
endif()

# cpp-httplib in its header-only form, the server tests' HTTP client (TOVENAL_HTTPLIB_SOURCE: the
# folder with httplib.h); without it those tests are left out.
set(TOVENAL_HTTPLIB_SOURCE "" CACHE PATH "Folder with cpp-httplib's header-only httplib.h")
if(TOVENAL_HTTPLIB_SOURCE)
  add_library(tovenal_httplib INTERFACE)
  target_include_directories(tovenal_httplib SYSTEM INTERFACE ${TOVENAL_HTTPLIB_SOURCE})
  target_link_libraries(tovenal_httplib INTERFACE $<$<PLATFORM_ID:Windows>:ws2_32>)
  add_library(PkgConfig::HTTPLIB ALIAS tovenal_httplib)
endif()

# A Qt for Windows, where one is given (below), found before the libraries so that every one of
# them sees the same Qt targets.
find_package(Qt6 QUIET COMPONENTS Core Gui Widgets PrintSupport Charts Network Test
             OPTIONAL_COMPONENTS Svg)

add_subdirectory(libs/text)
add_subdirectory(libs/formats)
add_subdirectory(libs/values)
add_subdirectory(libs/data)
add_subdirectory(libs/wire)
add_subdirectory(libs/version)
add_subdirectory(libs/xls)
if(TARGET SQLite::SQLite3)
  add_subdirectory(server)
endif()

# The client, where a Qt for Windows is given (CMAKE_PREFIX_PATH, with QT_HOST_PATH for its tools;
# scripts/windows-qt.sh builds one from Debian's sources): the window's libraries and the program
# from the same sources as on Linux, Qt's files deployed beside it, its tests under Wine and, with
# the server, the Windows installer.
if(Qt6_FOUND)
  # The resource compiler is the host's, which compresses with zstd; this Qt reads zlib only.
  set(CMAKE_AUTORCC_OPTIONS --compress-algo zlib)
  # The client's server link, over Qt Network (Schannel for HTTPS on Windows).
  add_subdirectory(libs/remote)
  add_subdirectory(libs/report)
  add_subdirectory(libs/widgets)
  add_subdirectory(libs/charts)
  add_subdirectory(app)
  include(cmake/TovenalWindowsQt.cmake)
  if(TARGET tovenal-server)
    add_subdirectory(packaging)
  endif()
  add_subdirectory(tests/windows)
else()
  message(STATUS "No Qt for Windows given: the client is left out of this tree")
endif()

# A test that is a script run by bash on this machine: the programs it starts are the tree's own
# (and their emulator). Exit status 77 means skipped.
function(tovenal_add_shell_test name script)
  add_test(NAME ${name} COMMAND bash ${CMAKE_SOURCE_DIR}/${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77
    ENVIRONMENT "LC_ALL=C.UTF-8;WINEDEBUG=-all")
endfunction()

# The tests of those libraries that need nothing but the library (no Qt, no reader programs).
tovenal_add_test(text_codecs SOURCES tests/text/codecs_test.cpp LIBS tovenal_text GTest::gtest_main)
tovenal_add_test(formats_test SOURCES tests/formats/formats_test.cpp
                 LIBS tovenal_formats GTest::gtest_main)
foreach(unit dataset_test field_test nested_test updates_test)
  tovenal_add_test(data_${unit} SOURCES tests/data/${unit}.cpp LIBS tovenal_data GTest::gtest_main)
endforeach()
tovenal_add_test(test_wire SOURCES tests/wire/test_codec.cpp LIBS tovenal_wire GTest::gtest_main)
tovenal_add_test(test_xls_filename SOURCES tests/xls/test_filename.cpp LIBS tovenal_xls
                 GTest::gtest_main)
if(TARGET tovenal_server_core)
  # The server's suites, in as few executables as their suite names allow (each statically linked
  # Windows executable costs a link of the whole server): the model, the configuration, the file
  # seam and the cryptography (CNG here); where cpp-httplib is given, the store, the protocol and
  # the hostile-network suites against an in-process server on loopback, and the executable's own
  # (tovenal-server.exe started, stopped with Ctrl+C, its messages read), as on Linux: raw sockets
  # and process launch each go through one seam (tests/server/rawsocket.cpp, process.cpp). The
  # load and soak suites stay Linux-only: thousands of held connections and a minute of mixed
  # traffic would measure Wine's socket emulation more than the server, and take minutes of the
  # test run's CPU budget.
  set(model_tests test_model test_fao56 test_weathergen test_config test_files test_crypto)
  list(TRANSFORM model_tests PREPEND tests/server/)
  list(TRANSFORM model_tests APPEND .cpp)
  tovenal_add_test(test_server_model SOURCES ${model_tests}
                   LIBS tovenal_server_core GTest::gtest_main)
  add_dependencies(test_server_model tovenal-db)
  if(TARGET PkgConfig::HTTPLIB)
    set(store_tests test_seeds test_apply test_weather test_planner test_replay test_balance
        test_scenarios test_paths test_protocol test_badinput test_hostile test_cli support
        rawsocket process)
    list(TRANSFORM store_tests PREPEND tests/server/)
    list(TRANSFORM store_tests APPEND .cpp)
    tovenal_add_test(test_server_store SOURCES ${store_tests}
                     LIBS tovenal_server_core PkgConfig::HTTPLIB GTest::gtest_main)
    add_dependencies(test_server_store tovenal-db tovenal-server)
    # Every source of it includes cpp-httplib, GoogleTest and nlohmann/json through support.h:
    # parsed once, this halves the suite's compile time.
    target_precompile_headers(test_server_store PRIVATE tests/server/support.h <gtest/gtest.h>)
  endif()
  # The executables under Wine: the database built twice in a folder named "Año" and served from
  # there, and input that would need a deep stack, against the threads' own Windows stacks.
  tovenal_add_shell_test(test_server_windows_files tests/server/windows_files.sh
                         $<TARGET_FILE:tovenal-dbbuild> $<TARGET_FILE:tovenal-server>
                         ${CMAKE_SOURCE_DIR}/server/seed 76 ${CMAKE_CROSSCOMPILING_EMULATOR})
  tovenal_add_shell_test(test_server_deep_input tests/server/deep_input.sh
                         $<TARGET_FILE:tovenal-server> ${TOVENAL_DB_FILE} 75
                         ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
  # The server's file seam alone (the rest of the server needs SQLite's amalgamation).
  tovenal_add_test(test_server_files SOURCES tests/server/test_files.cpp server/base/paths.cpp
                   LIBS GTest::gtest_main $<$<PLATFORM_ID:Windows>:shell32>)
  target_include_directories(test_server_files PRIVATE ${CMAKE_SOURCE_DIR})
endif()

