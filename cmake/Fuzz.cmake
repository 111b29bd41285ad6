# The fuzz targets of fuzz/ are built by clang (libFuzzer), so they are a
# project of their own, built inside this one; with the tests, each target
# runs briefly as the test fuzz.<name> (fuzz/smoke.sh).
include(ExternalProject)
find_program(STAMPREEL_FUZZ_CXX NAMES clang++-14 clang++)
if(NOT STAMPREEL_FUZZ_CXX)
  message(FATAL_ERROR "STAMPREEL_FUZZ needs clang: run scripts/install-deps (clang-14, libclang-rt-14-dev)")
endif()

set(STAMPREEL_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(stampreel_fuzz
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/fuzz
  BINARY_DIR ${STAMPREEL_FUZZ_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${STAMPREEL_FUZZ_CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DSTAMPREEL_MAKER_HOST=${STAMPREEL_MAKER_HOST} -DSTAMPREEL_WERROR=${STAMPREEL_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j2
  # The sources live outside the sub-build's sight: its own build tool
  # decides what is out of date.
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

if(STAMPREEL_TESTS)
  file(STRINGS ${PROJECT_SOURCE_DIR}/fuzz/targets.txt _fuzz_targets)
  foreach(name ${_fuzz_targets})
    add_test(NAME fuzz.${name}
             COMMAND ${PROJECT_SOURCE_DIR}/fuzz/smoke.sh ${name} ${STAMPREEL_FUZZ_DIR}
                     ${CMAKE_BINARY_DIR}/fuzz-smoke 3)
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120)
  endforeach()
endif()
