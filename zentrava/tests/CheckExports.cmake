# cmake -DNM=<nm> -DLIBRARY=<libzentrava.so> -DHEADER=<qlVideo.h> -P CheckExports.cmake
# Fails unless the library's defined dynamic symbols are exactly the QL_EXPORT functions of the
# header, each under its plain (unmangled) name.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(exported)
string(REPLACE "\n" ";" nm_lines "${nm_output}")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>"; the linker's own version nodes have type A.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND exported ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()

file(READ ${HEADER} header_text)
string(REGEX MATCHALL "\n[ \t]*QL_EXPORT[^;(]*[ *]([A-Za-z_][A-Za-z_0-9]*)\\(" declarations "${header_text}")
set(expected)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z_0-9]*)\\($" "\\1" name "${declaration}")
  list(APPEND expected ${name})
endforeach()

list(SORT exported)
list(SORT expected)
message(STATUS "exported: ${exported}")
if(NOT expected)
  message(FATAL_ERROR "no QL_EXPORT declarations found in ${HEADER}")
endif()
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports differ from the header\n  exported: ${exported}\n  declared: ${expected}")
endif()
