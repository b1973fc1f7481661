# Run as a test (cmake -DSOURCE_DIR=... -P): the libraries above the reader and the tools include
# the reader through its public header only, so that the reader can change its own headers
# without touching its callers. Tests may include the reader's own headers to test its parts.
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/tools/*.hpp
     ${SOURCE_DIR}/tools/*.cpp)
set(offenders "")
foreach(file ${sources})
  if(file MATCHES "/src/reader/")
    continue()
  endif()
  file(STRINGS ${file} lines REGEX "^#include \"reader/")
  foreach(line ${lines})
    if(NOT line STREQUAL "#include \"reader/reader.hpp\"")
      file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
      list(APPEND offenders "${rel}: ${line}")
    endif()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "include reader/reader.hpp instead of the reader's own headers:\n  ${text}")
endif()
