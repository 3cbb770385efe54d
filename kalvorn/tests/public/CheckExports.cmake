# cmake -DNM=<nm> -DLIBRARY=<libkalvorn.so> [-DBINDINGS_DIR=<kalvorn/bindings>] -P CheckExports.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless every defined dynamic symbol of the library belongs to the public headers'
# names (the host classes, the platform stand-ins they show), and the entry points are there.
# What the bindings keep to themselves is not among them: no member of a facade's Impl, and
# no name of a class that a header under BINDINGS_DIR (not installed) defines.
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(public "^(typeinfo for |typeinfo name for |vtable for )?(VT|platform::foundation::(NSObject|NSError|NSBundle|NSCoder|AssertionHandler)(::|$)|platform::foundation::NS[A-Za-z]*(Key|Domain)(\\[|$)|platform::dispatch::(Queue|CancelToken)(::|$))")
# The classes the bindings define for themselves: "class VTX : ..." or "class VTX {".
set(internal_classes)
if(BINDINGS_DIR)
  file(GLOB_RECURSE bindings_headers ${BINDINGS_DIR}/*.h)
  foreach(header IN LISTS bindings_headers)
    file(STRINGS ${header} definitions REGEX "^(class|struct) (VT_HIDDEN )?VT[A-Za-z0-9_]*( final)? *(:[^:]|{)")
    foreach(definition IN LISTS definitions)
      if(definition MATCHES "^(class|struct) (VT_HIDDEN )?(VT[A-Za-z0-9_]*)")
        list(APPEND internal_classes ${CMAKE_MATCH_3})
      endif()
    endforeach()
  endforeach()
  if(NOT internal_classes)
    message(FATAL_ERROR "no class found under ${BINDINGS_DIR}")
  endif()
endif()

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
    if(NOT name MATCHES "${public}" OR name MATCHES "^VTT for " OR name MATCHES "::Impl(::|[^A-Za-z0-9_]|$)")
      list(APPEND foreign "${name}")
    elseif(name MATCHES "^(typeinfo for |typeinfo name for |vtable for )?(VT[A-Za-z0-9_]*)")
      if(CMAKE_MATCH_2 IN_LIST internal_classes)
        list(APPEND foreign "${name}")
      endif()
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
