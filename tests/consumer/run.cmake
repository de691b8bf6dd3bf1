# The package test: installs the build into a temporary prefix and builds
# projects outside the tree against it with find_package only.
#   MODE consumer (default): the consumer project (each installed header
#     alone, the README's C++ blocks) and the example client; runs both.
#   MODE planted: plants a header with an unused variable into the prefix and
#     expects the header check to fail on it.
# -D BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER, CXX_FLAGS, LINKER_FLAGS, MODE
if(NOT MODE)
  set(MODE consumer)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/build)
set(example ${WORK_DIR}/example)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc})")
  endif()
endfunction()

function(configure source binary)
  run("configure ${source}" ${CMAKE_COMMAND} -S ${source} -B ${binary} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" ${ARGN})
endfunction()

run(install ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

if(MODE STREQUAL "planted")
  file(WRITE ${prefix}/include/ZolCoreEngine/ZolPlantedWarning.h
       "#pragma once\ninline int zolPlantedWarning()\n{\n    int planted = 0;\n    return 1;\n}\n")
  configure(${SOURCE_DIR}/tests/consumer ${consumer})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${consumer} --target zol-header-check
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the header check passed a header with an unused variable")
  endif()
  if(NOT out MATCHES "ZolPlantedWarning\\.h:[0-9]+:[0-9]+: error: unused variable")
    message(FATAL_ERROR "the header check failed, but not on the planted warning:\n${out}")
  endif()
  message(STATUS "the planted warning fails the header check")
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()

configure(${SOURCE_DIR}/tests/consumer ${consumer} -DZOL_README=${SOURCE_DIR}/README.md)
run(build ${CMAKE_COMMAND} --build ${consumer})
configure(${SOURCE_DIR}/examples ${example})
run("build example" ${CMAKE_COMMAND} --build ${example})
# The programs find the installed libraries and the evaluator by themselves,
# through their run paths: no library path is set.
run(program ${SOURCE_DIR}/tests/support/run_isolated.sh ${consumer}/zol-consumer)
# The example's own platform plug-in (the offscreen one keeps its screen past exit).
run(example ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=minimal
    ${SOURCE_DIR}/tests/support/run_isolated.sh ${example}/zol-example-client)
file(REMOVE_RECURSE ${WORK_DIR})
