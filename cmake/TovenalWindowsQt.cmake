# Qt's own files beside the Windows programs, for a Qt that has no windeployqt on this machine (the
# cross build with the Qt of scripts/windows-qt.sh): the Qt DLLs the client links, the platform,
# style, image and TLS plugins, Qt's Spanish texts, the compiler's run-time DLLs (Qt's DLLs link
# them) and a qt.conf that tells Qt where the plugins and texts are. Copied into the tree's bin
# folder (target tovenal-windows-runtime, so that the programs and tests run from there under
# Wine) and installed with the client (packaging/windows.cmake).

set(TOVENAL_QT_TRANSLATIONS /usr/share/qt6/translations CACHE PATH
    "Folder with Qt's .qm files (the same on every system; Debian's qt6-translations-l10n)")

# The Qt modules the client links (Test only for the tree's own tests, never installed): the
# fixed ones, and Network and Svg where one of the client's libraries links them.
set(tovenal_qt_modules Core Gui Widgets PrintSupport Charts)
set(client_links)
foreach(target tovenal_remote tovenal_charts tovenal_app_data tovenal_app_main)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(links)
      list(APPEND client_links ${links})
    endif()
  endforeach()
endforeach()
foreach(module Network Svg)
  if("Qt6::${module}" IN_LIST client_links OR "Qt::${module}" IN_LIST client_links)
    list(APPEND tovenal_qt_modules ${module})
  endif()
endforeach()
set(TOVENAL_WINDOWS_QT_DLLS)
foreach(module ${tovenal_qt_modules})
  list(APPEND TOVENAL_WINDOWS_QT_DLLS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}/Qt6${module}.dll)
endforeach()
set(tovenal_qt_test_dll ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}/Qt6Test.dll)

# The mingw run-time: libstdc++, libgcc's unwinder, winpthreads.
set(TOVENAL_WINDOWS_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The compiler does not know where ${dll} is")
  endif()
  get_filename_component(path ${path} REALPATH)
  list(APPEND TOVENAL_WINDOWS_RUNTIME_DLLS ${path})
endforeach()

# Plugins by kind: the window system, the native style, the image formats the report's pictures
# and the PDF writer may load, and the TLS back-ends (Schannel) where Qt Network is linked.
set(plugin_root ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
set(TOVENAL_WINDOWS_QT_PLUGIN_KINDS platforms styles imageformats)
if(Network IN_LIST tovenal_qt_modules)
  list(APPEND TOVENAL_WINDOWS_QT_PLUGIN_KINDS tls networkinformation)
endif()
foreach(kind ${TOVENAL_WINDOWS_QT_PLUGIN_KINDS})
  file(GLOB TOVENAL_WINDOWS_QT_PLUGINS_${kind} ${plugin_root}/${kind}/*.dll)
  if(NOT TOVENAL_WINDOWS_QT_PLUGINS_${kind})
    # A kind this Qt was built without (network information, for one).
    list(REMOVE_ITEM TOVENAL_WINDOWS_QT_PLUGIN_KINDS ${kind})
    continue()
  endif()
  if(kind STREQUAL "platforms")
    # Only the window system the programs run on; the others are for tests and tools.
    set(TOVENAL_WINDOWS_QT_PLUGINS_${kind} ${plugin_root}/${kind}/qwindows.dll)
  endif()
endforeach()
if(NOT TOVENAL_WINDOWS_QT_PLUGINS_platforms)
  message(FATAL_ERROR "No platform plugin in ${plugin_root}/platforms")
endif()
set(TOVENAL_WINDOWS_QT_TEXTS ${TOVENAL_QT_TRANSLATIONS}/qtbase_es.qm)
if(NOT EXISTS ${TOVENAL_WINDOWS_QT_TEXTS})
  message(FATAL_ERROR "Qt's Spanish texts are not in ${TOVENAL_QT_TRANSLATIONS} "
                      "(package qt6-translations-l10n)")
endif()
# Read by Qt from the program's folder: plugins and texts relative to it, whatever Qt's own prefix
# was on the build machine.
set(TOVENAL_WINDOWS_QT_CONF ${CMAKE_BINARY_DIR}/qt.conf)
file(WRITE ${TOVENAL_WINDOWS_QT_CONF}
     "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")

set(bin ${CMAKE_BINARY_DIR}/bin)
set(copies)
foreach(file ${TOVENAL_WINDOWS_QT_DLLS} ${tovenal_qt_test_dll} ${TOVENAL_WINDOWS_RUNTIME_DLLS}
        ${TOVENAL_WINDOWS_QT_CONF})
  get_filename_component(name ${file} NAME)
  list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${bin}/${name})
endforeach()
foreach(kind ${TOVENAL_WINDOWS_QT_PLUGIN_KINDS})
  list(APPEND copies COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/plugins/${kind}
       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TOVENAL_WINDOWS_QT_PLUGINS_${kind}}
               ${bin}/plugins/${kind}/)
endforeach()
list(APPEND copies COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/translations
     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TOVENAL_WINDOWS_QT_TEXTS} ${bin}/translations/)
# The copies without their symbols (the mingw run-time comes with them: libstdc++ alone is 23 MB,
# 2 MB stripped), the installed folder being made from them.
set(deployed_dlls)
foreach(file ${TOVENAL_WINDOWS_QT_DLLS} ${tovenal_qt_test_dll} ${TOVENAL_WINDOWS_RUNTIME_DLLS})
  get_filename_component(name ${file} NAME)
  list(APPEND deployed_dlls ${bin}/${name})
endforeach()
foreach(kind ${TOVENAL_WINDOWS_QT_PLUGIN_KINDS})
  foreach(file ${TOVENAL_WINDOWS_QT_PLUGINS_${kind}})
    get_filename_component(name ${file} NAME)
    list(APPEND deployed_dlls ${bin}/plugins/${kind}/${name})
  endforeach()
endforeach()
list(APPEND copies COMMAND ${CMAKE_STRIP} --strip-unneeded ${deployed_dlls})
add_custom_target(tovenal-windows-runtime ALL ${copies}
                  COMMENT "Qt's files beside the Windows programs" VERBATIM)

# The same files in an installed folder: <destination>, <destination>/plugins/<kind>,
# <destination>/translations.
# The stripped copies in the tree's bin folder are the ones installed.
function(tovenal_install_windows_runtime destination component)
  set(bin ${CMAKE_BINARY_DIR}/bin)
  set(files ${bin}/qt.conf)
  foreach(file ${TOVENAL_WINDOWS_QT_DLLS} ${TOVENAL_WINDOWS_RUNTIME_DLLS})
    get_filename_component(name ${file} NAME)
    list(APPEND files ${bin}/${name})
  endforeach()
  install(FILES ${files} DESTINATION ${destination} COMPONENT ${component})
  foreach(kind ${TOVENAL_WINDOWS_QT_PLUGIN_KINDS})
    set(files)
    foreach(file ${TOVENAL_WINDOWS_QT_PLUGINS_${kind}})
      get_filename_component(name ${file} NAME)
      list(APPEND files ${bin}/plugins/${kind}/${name})
    endforeach()
    install(FILES ${files} DESTINATION ${destination}/plugins/${kind} COMPONENT ${component})
  endforeach()
  install(FILES ${TOVENAL_WINDOWS_QT_TEXTS} DESTINATION ${destination}/translations
          COMPONENT ${component})
endfunction()
