# The server's folders are layers that include downward only (cmake/CheckLayers.cmake has the
# direction). The check runs in every build (it reads every source under server/ and libs/ in a
# tenth of a second), and an include against the direction fails the build naming the file and
# the header.
add_custom_target(layer-check ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
  COMMENT "Checking the direction of the server's includes"
  VERBATIM)
