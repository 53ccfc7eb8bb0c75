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
  tovenal_options Qt6::Widgets tovenal_app_data tovenal_app_version tovenal_widgets tovenal_charts
  tovenal_remote tovenal_xls
  tovenal_report tovenal_report_preview PRIVATE tovenal_qt_text)
