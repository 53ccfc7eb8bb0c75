# Windows: the programs, the bundled database and Qt's own files, packaged by CPack as an NSIS
# installer where makensis exists, or as a WiX MSI where the WiX tools exist, and as a ZIP
# everywhere. `cmake --install <tree> --prefix DIR` gives the same folder. docs/WINDOWS.md tells how
# to build it, on Windows with MSVC and here with mingw-w64.
#
# Layout: the programs and Qt's files in bin\, the bundled database in data\ (the server looks for
# <its folder>\..\data\tovenal.db, as in a build tree).
set(bin bin)
install(TARGETS tovenal RUNTIME DESTINATION ${bin} COMPONENT client)
# The chart and the preview, loaded by the program from its own folder when first needed
# (app/graficos.h).
install(TARGETS tovenal-graficos LIBRARY DESTINATION ${bin} COMPONENT client)
install(TARGETS tovenal-server tovenal-dbbuild RUNTIME DESTINATION ${bin} COMPONENT server)
install(FILES ${TOVENAL_DB_FILE} DESTINATION data COMPONENT server)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/server/seed/ DESTINATION data/seed COMPONENT server
        FILES_MATCHING PATTERN "*.csv" PATTERN "*.sql")

if(COMMAND tovenal_install_windows_runtime)
  # The cross build (cmake/TovenalWindowsQt.cmake): the Qt DLLs, plugins, Spanish texts and the
  # compiler's run-time DLLs the tree deploys into its own bin folder.
  tovenal_install_windows_runtime(${bin} client)
else()
  # windeployqt copies the Qt DLLs and plugins the program and its module use and Qt's
  # translations (Spanish only) beside them, where QLibraryInfo looks for them in a deployed
  # program.
  find_program(TOVENAL_WINDEPLOYQT windeployqt HINTS ${Qt6_DIR}/../../../bin)
  if(TOVENAL_WINDEPLOYQT)
    install(CODE "
      execute_process(COMMAND \"${TOVENAL_WINDEPLOYQT}\" --release --no-compiler-runtime
                              --translations es --dir \"\${CMAKE_INSTALL_PREFIX}/${bin}\"
                              \"\${CMAKE_INSTALL_PREFIX}/${bin}/tovenal.exe\"
                              \"\${CMAKE_INSTALL_PREFIX}/${bin}/$<TARGET_FILE_NAME:tovenal-graficos>\"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"windeployqt failed: \${rc}\")
      endif()" COMPONENT client)
  else()
    message(STATUS "windeployqt not found: the install gives the programs without Qt's files")
  endif()
  # The compiler's run-time DLLs (MSVC), so that the folder runs on a machine without them.
  include(InstallRequiredSystemLibraries)
endif()

set(CPACK_PACKAGE_NAME Tovenal)
set(CPACK_PACKAGE_VENDOR Tovenal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tovenal)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
# The programs without their symbols: a third of the size.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
find_program(TOVENAL_MAKENSIS makensis)
find_program(TOVENAL_WIX_CANDLE candle)
if(TOVENAL_MAKENSIS)
  list(APPEND CPACK_GENERATOR NSIS)
  set(CPACK_NSIS_DISPLAY_NAME Tovenal)
  set(CPACK_NSIS_PACKAGE_NAME Tovenal)
  set(CPACK_NSIS_MUI_ICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/tovenal.ico)
  set(CPACK_NSIS_MUI_UNIICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/tovenal.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME ${bin}\\tovenal.exe)
  # The start-menu entry (and its removal with the uninstaller): bin\tovenal.exe as "Tovenal".
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${bin})
  set(CPACK_PACKAGE_EXECUTABLES tovenal Tovenal)
  # A 64-bit program: "C:\\Program Files", not the 32-bit programs' folder. An installed version
  # is uninstalled before another goes in, so no file of the old one stays behind.
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # A 64-bit installer and uninstaller (NSIS 3's amd64 stubs): they run where 32-bit programs
  # cannot (a Wine without its 32-bit part), and write the 64-bit registry the program is listed
  # in. Spanish first, the users' language, where CMake's template puts English. CPack fills the
  # template's own slots itself, so these changes go into a copy of CMake's template made here,
  # which CPack finds first.
  file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in nsis_template)
  string(REPLACE "RequestExecutionLevel admin" "RequestExecutionLevel admin\n  Target amd64-unicode"
         nsis_template "${nsis_template}")
  string(REPLACE "!insertmacro MUI_LANGUAGE \"Spanish\"\n" "" nsis_template "${nsis_template}")
  string(REPLACE "!insertmacro MUI_LANGUAGE \"English\""
         "!insertmacro MUI_LANGUAGE \"Spanish\"\n  !insertmacro MUI_LANGUAGE \"English\""
         nsis_template "${nsis_template}")
  string(REPLACE "is already installed. $\\n$\\nDo you want to uninstall the old version before installing the new one?"
         "ya está instalado. $\\n$\\n¿Desinstalar la versión anterior antes de instalar la nueva?"
         nsis_template "${nsis_template}")
  file(WRITE ${CMAKE_BINARY_DIR}/cpack-nsis/NSIS.template.in "${nsis_template}")
  set(CPACK_MODULE_PATH ${CMAKE_BINARY_DIR}/cpack-nsis)
  set(CPACK_NSIS_UNINSTALL_NAME Desinstalar)
  # CPack's uninstaller removes the program's key but leaves the vendor's key above it, which
  # holds nothing but the program's.
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "DeleteRegKey SHCTX 'Software\\\\Tovenal'")
elseif(TOVENAL_WIX_CANDLE)
  list(APPEND CPACK_GENERATOR WIX)
  # A fixed upgrade code: later versions replace this one instead of installing beside it.
  set(CPACK_WIX_UPGRADE_GUID 6B0D3B8E-5C1A-4E0F-9C2B-7A1D4E9F3C21)
  set(CPACK_WIX_PRODUCT_ICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/tovenal.ico)
endif()
include(CPack)
