# Tests that run several threads or processes carry the label "threaded" besides their own: every
# suite whose name holds "Threaded", and the older threaded suites named here. The ThreadSanitizer
# pass runs them (scripts/test.sh --tsan, ctest -L threaded); the target skf_threaded_tests builds
# the executables that hold them.
set(SKF_THREADED_SUITES LoadTest DeviceEventTest SerialisationTest ArgumentTest ManagerTest NamedLockTest
    ExportFrame DispatchFrame LockGuard Trace Sm2EngineCurve)
list(JOIN SKF_THREADED_SUITES "|" _skf_threaded_names)
set(SKF_THREADED_SUITE_REGEX "[A-Za-z0-9_]*Threaded[A-Za-z0-9_]*|${_skf_threaded_names}")
unset(_skf_threaded_names)
if(NOT TARGET skf_threaded_tests)
  add_custom_target(skf_threaded_tests)
endif()

# skf_add_test(<name> LABELS <label>... SOURCES <file>... LIBS <target>...)
# One GoogleTest executable; every test case becomes a ctest test carrying the labels.
function(skf_add_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)

  # Labels are set once the tests are discovered (a list of them does not pass through
  # gtest_discover_tests), "threaded" added to the threaded suites' tests.
  set(threaded_test "^([^/.]+/)?(${SKF_THREADED_SUITE_REGEX})[.]")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake
       "foreach(t IN LISTS ${name}_TESTS)\n"
       "  if(t MATCHES \"${threaded_test}\")\n"
       "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS};threaded\")\n"
       "  else()\n"
       "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
       "  endif()\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)

  # An executable with a threaded suite is built by skf_threaded_tests.
  foreach(source ${T_SOURCES})
    get_filename_component(path ${source} ABSOLUTE)
    file(STRINGS ${path} suites REGEX "^ *TEST(_F|_P)? *[(] *(${SKF_THREADED_SUITE_REGEX}) *,")
    if(suites)
      add_dependencies(skf_threaded_tests ${name})
      break()
    endif()
  endforeach()
endfunction()

# A test folder: every *_test.cpp of the folder goes into one executable.
function(skf_add_test_folder name)
  cmake_parse_arguments(T "" "" "LABELS;LIBS;EXTRA" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources)
    skf_add_test(${name} LABELS ${T_LABELS} SOURCES ${sources} ${T_EXTRA} LIBS ${T_LIBS})
  endif()
endfunction()

# skf_add_layer(<target> DEPS <target>... [SUBDIRS <dir>...])
# A folder's library: every *.cpp of the folder (and of the named sub-folders).
function(skf_add_layer name)
  cmake_parse_arguments(L "" "" "DEPS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${L_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()
