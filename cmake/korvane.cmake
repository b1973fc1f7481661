# korvane_library(name DEPS ...): a static library from every .cpp under src/<name>.
# Headers are included as "<name>/file.hpp" from src/.
function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT srcs)
    # A folder without sources yet still gives a target, so that dependents link.
    set(stub ${PROJECT_BINARY_DIR}/stub_${name}.cpp)
    file(WRITE ${stub} "namespace korvane { void stub_${name}() {} }\n")
    set(srcs ${stub})
  endif()
  add_library(korvane_${name} STATIC ${srcs})
  target_include_directories(korvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korvane_${name} PUBLIC ${ARG_DEPS})
endfunction()

# korvane_test(sub): one GoogleTest binary test_<sub> from tests/cpp/<sub>/*.cpp, linked with
# the library named by the folder up to its first "_" (tests/cpp/reader_xml links
# korvane_reader) when there is one, else with everything.
function(korvane_test sub)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/cpp/${sub}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${sub} ${srcs})
  target_include_directories(test_${sub} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests/cpp)
  string(REGEX REPLACE "_.*$" "" lib ${sub})
  if(TARGET korvane_${lib})
    target_link_libraries(test_${sub} PRIVATE korvane_${lib} GTest::gtest_main)
  else()
    target_link_libraries(test_${sub} PRIVATE korvane_diagnose korvane_stream korvane_writer GTest::gtest_main)
  endif()
  set_target_properties(test_${sub} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  add_test(NAME ${sub} COMMAND test_${sub})
  set_tests_properties(${sub} PROPERTIES ENVIRONMENT "KORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
