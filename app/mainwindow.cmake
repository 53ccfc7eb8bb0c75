# The main window: plan inputs, plan request, calendar grid, export and print commands, with the
# ribbon's pictures and the report template the window owns; the grid export and the data module's
# export command that calls it, declared and defined here (the data module is the start-up
# library's, its export is this window's).
add_library(tovenal_app_main STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ufrmmainplan.h
  ${CMAKE_CURRENT_LIST_DIR}/ufrmmainplan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ufrmmainplanbalance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gridexport.h
  ${CMAKE_CURRENT_LIST_DIR}/gridexport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udmdataplanexport.h
  ${CMAKE_CURRENT_LIST_DIR}/udmdataplanexport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graficos.h
  ${CMAKE_CURRENT_LIST_DIR}/graficos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources/report/report.qrc)
set_target_properties(tovenal_app_main PROPERTIES AUTOMOC ON AUTORCC ON)
# The ribbon's pictures stored ready to draw at their own size, so that building the window reads
# no image file through the image plugins: ":/mainwindow/<name>".
set(ribbon_pictures)
foreach(command planificar exportar imprimir)
  foreach(size 16 32)
    list(APPEND ribbon_pictures ${CMAKE_CURRENT_LIST_DIR}/resources/mainwindow/${command}${size}.png)
  endforeach()
endforeach()
tovenal_ready_images(tovenal_app_main mainwindow /mainwindow - ${ribbon_pictures})
target_include_directories(tovenal_app_main PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tovenal_app_main PUBLIC
  tovenal_options Qt6::Widgets tovenal_app_data tovenal_app_version tovenal_widgets
  tovenal_remote tovenal_xls tovenal_report PRIVATE tovenal_qt_text)

# The balance chart and the print preview (Qt Charts, Qt Svg, Qt Print Support), which start-up
# never opens: the module tovenal-graficos, loaded by the window when first needed (graficos.h),
# and the same source as a library for processes that link them in and register them (tests).
set(graficos_sources ${CMAKE_CURRENT_LIST_DIR}/graficos.h ${CMAKE_CURRENT_LIST_DIR}/modulograficos.cpp)
add_library(tovenal_app_graficos STATIC ${graficos_sources})
target_include_directories(tovenal_app_graficos PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tovenal_app_graficos PUBLIC
  tovenal_options tovenal_app_main tovenal_charts tovenal_report_preview PRIVATE tovenal_qt_text)
add_library(tovenal-graficos MODULE ${graficos_sources})
target_include_directories(tovenal-graficos PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(tovenal-graficos PRIVATE TOVENAL_MODULO_GRAFICOS)
set_target_properties(tovenal-graficos PROPERTIES CXX_VISIBILITY_PRESET hidden
                      VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(tovenal-graficos PRIVATE
  tovenal_options tovenal_charts tovenal_report_preview tovenal_qt_text)
# The module carries its own copy of the libraries below it (the datasets, the report engine),
# kept to itself: nothing of them is exported, so the program's copies and its own never meet by
# name. Compiled position-independent for that, without semantic interposition, so the code the
# programs link is the same as before.
foreach(lib tovenal_charts tovenal_report_preview tovenal_report tovenal_data tovenal_values
            tovenal_formats tovenal_text)
  set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(NOT WIN32)
    target_compile_options(${lib} PRIVATE -fno-semantic-interposition)
  endif()
endforeach()
if(NOT WIN32 AND NOT APPLE)
  target_link_options(tovenal-graficos PRIVATE -Wl,--exclude-libs,ALL)
  # Every symbol found at link time rather than when loaded; a sanitizer's run-time is the
  # program's, and resolved only then.
  if(NOT TOVENAL_SANITIZE AND NOT TOVENAL_FUZZ)
    target_link_options(tovenal-graficos PRIVATE -Wl,--no-undefined)
  endif()
endif()
# Where the program looks for it: beside it on Windows, in lib/tovenal beside its bin folder
# elsewhere (the Debian package's /usr/lib/tovenal), the same in the build tree and installed.
if(WIN32)
  set(TOVENAL_GRAFICOS_DIR .)
  set_target_properties(tovenal-graficos PROPERTIES PREFIX "")
else()
  set(TOVENAL_GRAFICOS_DIR ../lib/tovenal)
endif()
if(WIN32)
  set_target_properties(tovenal-graficos PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
else()
  set_target_properties(tovenal-graficos PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/tovenal)
endif()
target_compile_definitions(tovenal_app_main PRIVATE
  TOVENAL_GRAFICOS_DIR="${TOVENAL_GRAFICOS_DIR}"
  TOVENAL_GRAFICOS_FILE="$<TARGET_FILE_NAME:tovenal-graficos>")
