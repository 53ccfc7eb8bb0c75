# The server's folders are layers that include downward only (cmake/CheckLayers.cmake has the
# direction); the check runs in every build, again whenever a source under server/ or libs/
# changes, and an include against the direction fails the build naming the file and the header.
file(GLOB_RECURSE tovenal_layer_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/*.h
     ${CMAKE_SOURCE_DIR}/server/*.cpp ${CMAKE_SOURCE_DIR}/libs/*.h ${CMAKE_SOURCE_DIR}/libs/*.cpp)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/layer-check.stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/layer-check.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake ${tovenal_layer_sources}
  COMMENT "Checking the direction of the server's includes"
  VERBATIM)
add_custom_target(layer-check ALL DEPENDS ${CMAKE_BINARY_DIR}/layer-check.stamp)
