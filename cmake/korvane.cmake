# korvane_library(name DEPS ... [PCH header...]): a static library from every .cpp under
# src/<name>. Headers are included as "<name>/file.hpp" from src/. PCH names the headers that
# most of the folder's files include: they are parsed once for the library instead of once per
# file (KORVANE_PCH).
function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PCH" ${ARGN})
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
  korvane_precompile(korvane_${name} ${ARG_PCH})
endfunction()

# korvane_precompile(target header...): precompiled headers for a target (quoted project
# headers, relative to src/), when KORVANE_PCH is on.
function(korvane_precompile target)
  if(KORVANE_PCH AND ARGN)
    set(headers)
    foreach(h ${ARGN})
      if(h MATCHES "^<")
        list(APPEND headers ${h})
      else()
        list(APPEND headers "${PROJECT_SOURCE_DIR}/src/${h}")
      endif()
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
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
  target_compile_options(test_${sub} PRIVATE ${KORVANE_TEST_OPTIMIZE})
  # Every test binary reuses one precompiled GoogleTest and interpreter header.
  if(KORVANE_PCH)
    target_precompile_headers(test_${sub} REUSE_FROM korvane_test_pch)
    # The shared header is compiled with -pthread (the interpreter's libraries ask for it);
    # every test that reuses it must be compiled so too, whichever libraries it links.
    target_compile_options(test_${sub} PRIVATE -pthread)
    target_link_options(test_${sub} PRIVATE -pthread)
  endif()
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
