# cmake -DFILE=executable -P CheckNeeded.cmake
# Fails when the executable needs a GUI, session-bus or network library at run
# time: stampreel-batch must start on a machine with none of them.
execute_process(COMMAND readelf -d ${FILE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${FILE}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
message(STATUS "${FILE} needs: ${needed}")
if(NOT needed MATCHES "libQt6Core")
  message(FATAL_ERROR "no libQt6Core among the needed libraries: the check reads the wrong file")
endif()
foreach(forbidden libQt6Gui libQt6Widgets libQt6DBus libcurl)
  if(needed MATCHES "${forbidden}")
    message(FATAL_ERROR "${FILE} needs ${forbidden}")
  endif()
endforeach()
