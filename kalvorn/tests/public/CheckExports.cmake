# cmake -DNM=<nm> -DLIBRARY=<libkalvorn.so> -P CheckExports.cmake
# Fails unless every defined dynamic symbol of the library belongs to the public headers'
# names (the host classes, the platform stand-ins they show), and the entry points are there.
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(public "^(typeinfo for |typeinfo name for |vtable for )?(VT|platform::foundation::(NSObject|NSError|NSBundle|NSCoder|AssertionHandler)(::|$)|platform::foundation::NS[A-Za-z]*(Key|Domain)(\\[|$)|platform::dispatch::(Queue|CancelToken)(::|$))")
set(foreign)
set(count 0)
string(REPLACE "\n" ";" nm_lines "${nm_output}")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>"; the linker's own version nodes have type A.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    if(CMAKE_MATCH_1 STREQUAL "A")
      continue()
    endif()
    set(name "${CMAKE_MATCH_2}")
    math(EXPR count "${count} + 1")
    # "VTT for X" is the construction table of any class X.
    if(NOT name MATCHES "${public}" OR name MATCHES "^VTT for ")
      list(APPEND foreign "${name}")
    endif()
  endif()
endforeach()

message(STATUS "${count} exported symbols")
if(foreign)
  string(REPLACE ";" "\n  " foreign_lines "${foreign}")
  message(FATAL_ERROR "exported beyond the public headers:\n  ${foreign_lines}")
endif()
foreach(wanted IN ITEMS "VTClient::initWithConfiguration(" "VTMakeError(" "platform::dispatch::Queue::serial("
                        "VTCallService::createCallWithInfo(" "VTCall::holdWithCompletionHandler("
                        "typeinfo for VTClient" "VTSecurityPolicyConfiguration::initWithCoder("
                        "platform::foundation::NSCoder::initForReadingFromData(")
  string(FIND "${nm_output}" "${wanted}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "not exported: ${wanted}")
  endif()
endforeach()
