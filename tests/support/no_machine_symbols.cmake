# Fails when the test binary BINARY defines a symbol of the machines, the program assembly, the
# windows, the video chip, the sound core or the monitor: a test of one chip core links none of them.
# Run as: cmake -DNM=nm -DBINARY=file -P no_machine_symbols.cmake
execute_process(COMMAND ${NM} -C --defined-only ${BINARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${BINARY}")
endif()
string(REGEX MATCHALL " ktr::(main_run|session_open|uiwin_[a-z_]*|vicii_[a-z_]*|c64_[a-z_]*|c64mem_[a-z_]*|c64dtv[a-z_]*|sound_[a-z_]*|sid_[a-z_]*|mon_[a-z_]*|drive_[a-z_]*)" found "${symbols}")
list(REMOVE_DUPLICATES found)
list(LENGTH found count)
if(count GREATER 0)
  list(SUBLIST found 0 10 first)
  message(FATAL_ERROR "${BINARY} holds ${count} symbols of higher libraries, among them:${first}")
endif()
string(REGEX MATCH " ktr::cia_[a-z_]*" own "${symbols}")
if(NOT own)
  message(FATAL_ERROR "${BINARY} holds no CIA code: the check would pass on any binary")
endif()
