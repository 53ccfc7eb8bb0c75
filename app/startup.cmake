# Start-up: the data module with the server link and the catalogues, the splash window, the
# application object; with the edition pictures and the controls' Spanish text table.
add_library(tovenal_app_data STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tapplication.h
  ${CMAKE_CURRENT_LIST_DIR}/tapplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configuracionregional.h
  ${CMAKE_CURRENT_LIST_DIR}/configuracionregional.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ufrmsplash.h
  ${CMAKE_CURRENT_LIST_DIR}/ufrmsplash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udmdataplan.h
  ${CMAKE_CURRENT_LIST_DIR}/udmdataplan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modeloarchivos.h
  ${CMAKE_CURRENT_LIST_DIR}/modeloarchivos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tarranque.h
  ${CMAKE_CURRENT_LIST_DIR}/tarranque.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources/localization/localization.qrc)
set_target_properties(tovenal_app_data PROPERTIES AUTOMOC ON AUTORCC ON)
# The edition pictures (resources/splash/*.png) go in stored ready to draw, at the size the splash
# window draws them (its 900 x 600, proportions kept): start-up copies the chosen one and decodes
# no PNG. ":/splash/<edition>".
set(splash_pictures)
foreach(edition ToveGranos ToveNogal TovePapa ToveCana)
  list(APPEND splash_pictures ${CMAKE_CURRENT_LIST_DIR}/resources/splash/${edition}.png)
endforeach()
tovenal_ready_images(tovenal_app_data splash /splash 900x600 ${splash_pictures})
target_include_directories(tovenal_app_data PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tovenal_app_data PUBLIC
  tovenal_options tovenal_data tovenal_remote tovenal_widgets Qt6::Widgets PRIVATE tovenal_qt_text)
