# The version units (VersionInfo, ApplicationVersionHelper) and the embedding of a version block
# in an executable.
add_library(tovenal_app_version STATIC
  ${CMAKE_CURRENT_LIST_DIR}/versioninfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/applicationversionhelper.cpp)
set_target_properties(tovenal_app_version PROPERTIES AUTOMOC ON)
target_include_directories(tovenal_app_version PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The date and number routines give the exceptions and the integer conversion.
target_link_libraries(tovenal_app_version PUBLIC tovenal_options tovenal_version tovenal_formats
                      Qt6::Core PRIVATE tovenal_qt_text)

# Gives <target> the version block described by the resource script <rc>. On Windows the resource
# compiler links it as a real version resource; elsewhere our generator turns it into a source
# that places the block in the ELF section the reader looks for.
function(tovenal_embed_version target rc)
  if(WIN32)
    target_sources(${target} PRIVATE ${rc})
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_versionblock.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND tovenal-versiongen ${rc} --cpp ${out}
    DEPENDS tovenal-versiongen ${rc}
    COMMENT "Version block of ${target} from ${rc}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
