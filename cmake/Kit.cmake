# Helpers shared by the project's CMake files.
include(GoogleTest)

# kit_glob(<var> <dir>...): every .cpp/.c under the given directories, tests excluded.
function(kit_glob out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND files ${found})
  endforeach()
  list(FILTER files EXCLUDE REGEX "/tests/")
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# kit_library_checks(<target>...): the library's own sources, built with clang, keep no object of
# static or thread storage whose destructor runs at the process's (or its thread's) end, unless
# marked (platform/system/ExitTimeDestructor.h): a library thread or a late destructor may still
# use it. GCC has no such warning.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-Werror=exit-time-destructors KIT_HAVE_EXIT_TIME_DESTRUCTORS_CHECK)
function(kit_library_checks)
  if(KIT_HAVE_EXIT_TIME_DESTRUCTORS_CHECK)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror=exit-time-destructors>)
    endforeach()
  endif()
endfunction()

# kit_include_root(<var> <name> <folder>): the include root of one layer, set in <var>: a folder
# of the build tree, include-roots/<name>, that holds a single link, <name>, to <folder>. Includes
# spelled "<name>/..." resolve from it; the folders beside <folder> (the layers above) do not.
function(kit_include_root out name folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  set(link ${root}/${name})
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} target)
  endif()
  if(NOT IS_SYMLINK ${link} OR NOT target STREQUAL folder)
    file(MAKE_DIRECTORY ${root})
    file(REMOVE ${link})
    file(CREATE_LINK ${folder} ${link} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# kit_sources_or_empty(<var>): a library needs one source even while it is a shell.
function(kit_sources_or_empty var)
  if(NOT ${var})
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/empty_unit.cpp)
    if(NOT EXISTS ${empty})
      file(WRITE ${empty} "// no sources yet\n")
    endif()
    set(${var} ${empty} PARENT_SCOPE)
  endif()
endfunction()

# kit_add_test_dirs(<prefix> <tests-root> LIBS <lib>... [SUPPORT <target>...]): one gtest program
# per sub-folder of <tests-root> (support/ and data/ excluded), named <prefix>_<folder>_tests. The
# files of <tests-root>/support/ are compiled once, into the library <prefix>_test_support, which
# every program of the root links, with the support libraries named by SUPPORT.
function(kit_add_test_dirs prefix root)
  cmake_parse_arguments(ARG "" "" "LIBS;SUPPORT" ${ARGN})
  if(NOT KIT_TESTS OR NOT EXISTS ${root})
    return()
  endif()
  set(support_target ${prefix}_test_support)
  file(GLOB support_sources CONFIGURE_DEPENDS ${root}/support/*.cpp)
  if(support_sources)
    add_library(${support_target} STATIC ${support_sources})
  else()
    add_library(${support_target} INTERFACE)
  endif()
  get_target_property(support_type ${support_target} TYPE)
  # tools/test-support: the checks for outside programs that every test program shares.
  if(support_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${support_target} INTERFACE ${root} ${PROJECT_SOURCE_DIR}/tools/test-support)
    target_link_libraries(${support_target} INTERFACE ${ARG_LIBS} ${ARG_SUPPORT} GTest::gmock GTest::gtest
                          Threads::Threads)
  else()
    target_include_directories(${support_target} PUBLIC ${root} ${PROJECT_SOURCE_DIR}/tools/test-support)
    target_link_libraries(${support_target} PUBLIC ${ARG_LIBS} ${ARG_SUPPORT} GTest::gmock GTest::gtest
                          Threads::Threads)
    target_compile_definitions(${support_target} PRIVATE KIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               KIT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endif()
  file(GLOB children LIST_DIRECTORIES true ${root}/*)
  foreach(child IN LISTS children)
    get_filename_component(name ${child} NAME)
    if(NOT IS_DIRECTORY ${child} OR name STREQUAL "support" OR name STREQUAL "data")
      continue()
    endif()
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${child}/*_test.cpp)
    if(NOT tests)
      continue()
    endif()
    set(target ${prefix}_${name}_tests)
    add_executable(${target} ${tests})
    target_link_libraries(${target} PRIVATE ${support_target} GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE KIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               KIT_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Tests named "...Stress..." set threads against each other: they also carry the label
    # "tsan", so that ./kit.sh tsan -L tsan runs them alone under ThreadSanitizer.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Stress*"
                         PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "*Stress*"
                         PROPERTIES TIMEOUT 300 LABELS tsan)
    # The whole program once more as one process, as a host's process lives: state that one
    # test leaves behind (a sink, a registry, a thread) meets the tests after it.
    add_test(NAME ${target}_as_one_process COMMAND ${target} --gtest_filter=-*Stress*)
    set_tests_properties(${target}_as_one_process PROPERTIES TIMEOUT 1800 LABELS one_process)
  endforeach()
endfunction()

# kit_add_fuzz(<name> <source> LIBS <lib>... [SEEDS <folder>...]): a libFuzzer target when
# KIT_FUZZ is on, otherwise a replay program that runs the files named on its command line;
# the replay program is also run as a test over its seeds: tools/fuzz/corpus/<name>/ and the
# shared seed folders tools/fuzz/corpus/<folder>/.
function(kit_add_fuzz name source)
  cmake_parse_arguments(ARG "" "" "LIBS;SEEDS" ${ARGN})
  set(target ${name}_fuzz)
  if(KIT_FUZZ)
    add_executable(${target} ${source})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    # The replay driver is compiled once for every target.
    if(NOT TARGET kit_fuzz_replay_main)
      add_library(kit_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/tools/fuzz/replay_main.cpp)
    endif()
    add_executable(${target} ${source} $<TARGET_OBJECTS:kit_fuzz_replay_main>)
    set(seed_dirs)
    foreach(folder IN ITEMS ${name} ${ARG_SEEDS})
      set(dir ${PROJECT_SOURCE_DIR}/tools/fuzz/corpus/${folder})
      if(EXISTS ${dir})
        list(APPEND seed_dirs ${dir})
      endif()
    endforeach()
    if(KIT_TESTS AND seed_dirs)
      add_test(NAME fuzz_replay_${name} COMMAND ${target} ${seed_dirs})
    endif()
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()

# kit_pkgconfig(<target> <version> <description> <requires> [INCLUDE_ROOT | NO_HEADERS]): writes
# and installs <target>.pc. <requires>: the packages whose headers or libraries a host of <target>
# compiles against and links (the libraries that <target> links privately are found by the
# loader). Its headers are found under <includedir>/<target>, with INCLUDE_ROOT as "<target>/..."
# under <includedir>; NO_HEADERS: it installs none.
function(kit_pkgconfig target version description requires)
  cmake_parse_arguments(ARG "INCLUDE_ROOT;NO_HEADERS" "" "" ${ARGN})
  set(KIT_PC_NAME ${target})
  if(ARG_NO_HEADERS)
    set(KIT_PC_CFLAGS "")
  elseif(ARG_INCLUDE_ROOT)
    set(KIT_PC_CFLAGS "-I\${includedir}")
  else()
    set(KIT_PC_CFLAGS "-I\${includedir}/${target}")
  endif()
  set(KIT_PC_VERSION ${version})
  set(KIT_PC_DESCRIPTION ${description})
  set(KIT_PC_REQUIRES ${requires})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# kit_cmake_package(<name> <version>): installs the CMake package <name>, found with
# find_package(<name> CONFIG): the targets of the export set <name>Targets as <name>::<target>,
# and a version file that accepts a request for any version of the same major number.
function(kit_cmake_package name version)
  include(CMakePackageConfigHelpers)
  set(destination ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${destination})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
       CONTENT "include(\"\${CMAKE_CURRENT_LIST_DIR}/${name}Targets.cmake\")\n" @ONLY)
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake VERSION ${version}
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${destination})
endfunction()
