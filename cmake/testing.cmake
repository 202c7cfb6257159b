# Labels on tests, and the optional parts of the build (tests/CMakeLists.txt says how to add a
# test).

# FENDROLITH_REQUIRE_ALL (the ci preset): a missing optional tool or library stops the
# configure. Otherwise the part that needs it is left out, with one line.
option(FENDROLITH_REQUIRE_ALL "Stop the configure when an optional tool or library is missing" OFF)

# fendrolith_left_out(<part> <what is missing>): says that <part> is not built or tested, or
# stops the configure under FENDROLITH_REQUIRE_ALL. The caller then returns or skips the part.
function(fendrolith_left_out part missing)
  if(FENDROLITH_REQUIRE_ALL)
    message(FATAL_ERROR "${missing} not found: ${part} cannot be built or tested "
      "(run scripts/install-deps.sh)")
  endif()
  message(STATUS "Left out: ${part} (${missing} not found)")
endfunction()

# fendrolith_find_programs(<missing-var> <program>...): each program's path in
# FENDROLITH_PROGRAM_<name>; the names of those not found in <missing-var> (empty: all found).
function(fendrolith_find_programs missing_var)
  set(missing)
  foreach(program ${ARGN})
    string(MAKE_C_IDENTIFIER ${program} var)
    find_program(FENDROLITH_PROGRAM_${var} ${program})
    if(NOT FENDROLITH_PROGRAM_${var})
      list(APPEND missing ${program})
    endif()
  endforeach()
  string(REPLACE ";" ", " missing "${missing}")
  set(${missing_var} "${missing}" PARENT_SCOPE)
endfunction()

include(GoogleTest)

# fendrolith_label(<labels> <test>...): adds the labels (a list) to tests added with add_test.
function(fendrolith_label labels)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS ${labels})
endfunction()

# fendrolith_gtests(<target> <labels> [<gtest_discover_tests arguments>...]): the target's
# GoogleTest cases as tests, each with the labels (a list).
function(fendrolith_gtests target labels)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS ${ARGN})
  # The discovered tests are known only when ctest reads the tree, after the discovery's own
  # file: a file read after it labels them. (A list passed through PROPERTIES loses its ';'.)
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${label_file}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()
