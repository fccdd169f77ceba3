# Compiles a file of one line, #include "HEADER", with the include paths that a
# layer's library is built with (INCLUDES: a file of them, one a line), and checks
# that the header is found and compiles on its own (EXPECT=found), or that the
# compiler stops because the layer cannot see it (EXPECT=refused).
#
#   cmake -DCXX=... -DINCLUDES=... -DHEADER=... -DEXPECT=found|refused -DWORK=... -P include_probe.cmake
file(STRINGS ${INCLUDES} folders)
set(flags)
foreach(folder ${folders})
  list(APPEND flags -I${folder})
endforeach()
file(MAKE_DIRECTORY ${WORK})
set(source ${WORK}/probe.cpp)
file(WRITE ${source} "#include \"${HEADER}\"\n")
execute_process(COMMAND ${CXX} -std=c++20 -Wall -Wextra -Werror -fsyntax-only ${flags} ${source}
  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_VARIABLE output)
if(EXPECT STREQUAL "found")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} should build in this layer, and does not:\n${output}${errors}")
  endif()
elseif(EXPECT STREQUAL "refused")
  if(result EQUAL 0)
    message(FATAL_ERROR "${HEADER} builds in this layer: the include points against the direction of the layers")
  endif()
  string(REPLACE "." "\\." pattern "${HEADER}")
  if(NOT errors MATCHES "${pattern}: No such file|'${pattern}' file not found")
    message(FATAL_ERROR "${HEADER} did not build, but not for want of the header:\n${errors}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is found or refused, not '${EXPECT}'")
endif()
