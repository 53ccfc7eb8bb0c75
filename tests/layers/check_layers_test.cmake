# The layer check run on a small tree written here: every include that runs against the direction
# is reported, by file and header, and none of the allowed ones is.
# cmake -DCHECK=<CheckLayers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
set(tree ${WORK}/layers-tree)
file(REMOVE_RECURSE ${tree})

# FILE INCLUDED-HEADER VERDICT
set(cases
  "server/store/database.cpp server/plan/model.h upward"
  "server/base/paths.cpp server/store/database.h upward"
  "server/plan/planner.cpp server/service/service.h upward"
  "server/service/service.cpp server/http/httpserver.h upward"
  "server/service/apply.cpp server/builder/dbbuild.h upward"
  "server/plan/model.h server/builder/dbbuild.h upward"
  "server/builder/dbbuild.cpp server/service/editors.h upward"
  "server/http/httpserver.cpp server/options.h upward"
  "libs/wire/codec.cpp server/plan/model.h upward"
  "libs/data/dataset.h app/mainwindow/udmdata.h upward"
  "server/http/tls.cpp server/base/system.h ok"
  "server/service/sessions.cpp server/base/crypto.h ok"
  "server/plan/scenarios.h server/store/database.h ok"
  "server/builder/smnimport.cpp server/plan/weathergen.h ok"
  "server/store/catalog.cpp server/store/database.h ok"
  "server/main.cpp server/builder/smnimport.h ok"
  "server/tools/dbbuild_main.cpp server/builder/dbbuild.h ok"
  "server/options.cpp server/http/httpserver.h ok")

set(expected "")
set(n 0)
foreach(c IN LISTS cases)
  separate_arguments(c)
  list(GET c 0 source)
  list(GET c 1 header)
  list(GET c 2 verdict)
  # One file per case, so that each include is judged on its own.
  string(REGEX REPLACE "(\\.[a-z]+)$" "_${n}\\1" source ${source})
  file(WRITE ${tree}/${source} "#include <vector>\n\n#include \"${header}\"\n")
  if(verdict STREQUAL "upward")
    list(APPEND expected "${source} includes ${header}")
  endif()
  math(EXPR n "${n} + 1")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "The layer check passed a tree with upward includes")
endif()
string(REGEX MATCHALL "[^\n]+ includes [^\n]+" reported "${err}")
list(SORT reported)
list(SORT expected)
if(NOT reported STREQUAL expected)
  string(REPLACE ";" "\n  " reported "${reported}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "Reported:\n  ${reported}\nExpected:\n  ${expected}")
endif()

# The same tree without its upward includes passes.
foreach(v IN LISTS expected)
  string(REGEX REPLACE " includes .*" "" f "${v}")
  file(REMOVE ${tree}/${f})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK} RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The layer check refused allowed includes:\n${err}")
endif()
file(REMOVE_RECURSE ${tree})
