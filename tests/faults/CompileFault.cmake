# Run by CTest: makes one mistake in a copy of a board file, compiles the module's data with it (or,
# given HEADER, a file that includes that header) and passes only when the compiler refuses it with
# the expected message.
#   -DSOURCE_DIR -DWORK_DIR -DCOMPILER -DFLAGS -DFILE -DOLD -DNEW -DFAMILY -DBOARD -DHEADER -DEXPECT -DALONE
file(READ ${SOURCE_DIR}/${FILE} text)
string(FIND "${text}" "${OLD}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${FILE} no longer holds the text this case changes: ${OLD}")
endif()
string(REPLACE "${OLD}" "${NEW}" text "${text}")
file(REMOVE_RECURSE ${WORK_DIR})
if(FILE MATCHES "^boards/[A-Za-z]+\\.def$")
  # Found before the real list: boards/BoardList.h includes "boards/BoardList.def", and
  # boards/ModuleFiles.h "boards/ModuleFiles.def".
  file(WRITE ${WORK_DIR}/${FILE} "${text}")
  set(data ${SOURCE_DIR}/boards/${FAMILY}/data/${BOARD}.h)
else()
  set(data ${WORK_DIR}/${FILE})
  file(WRITE ${data} "${text}")
endif()
set(source ${SOURCE_DIR}/boards/${FAMILY}/ThisBoard.cpp)
if(HEADER)
  set(source ${WORK_DIR}/Includes.cpp)
  file(WRITE ${source} "#include \"${HEADER}\"\n")
endif()
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${COMPILER} ${flags} -std=c++20 -ffreestanding -fsyntax-only -I${WORK_DIR} -I${SOURCE_DIR}/include
          -I${SOURCE_DIR} -DPEI_THIS_BOARD=${BOARD} "-DPEI_BOARD_DATA=\"${data}\"" ${source}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the build accepted the mistake (${FILE}: ${NEW})")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "the build stopped, but not with the expected message.\nExpected: ${EXPECT}\nGot:\n${out}")
endif()
if(ALONE)
  string(REGEX MATCHALL "error: " errors "${out}")
  list(LENGTH errors count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "the fault is not the only error (${count} errors):\n${out}")
  endif()
endif()
