# Fails when the library LIBRARY uses a symbol of the main processor: a library that follows the processor
# through a view installed by the machine names none of its objects itself.
# Run as: cmake -DNM=nm -DLIBRARY=file -P no_processor_symbols.cmake
execute_process(COMMAND ${NM} -C --undefined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "ktr::maincpu_[a-z_]*" found "${symbols}")
list(REMOVE_DUPLICATES found)
if(found)
  message(FATAL_ERROR "${LIBRARY} uses the main processor's ${found}")
endif()
# The check must look at a library that holds code: one with no undefined symbol at all proves nothing.
string(REGEX MATCH "ktr::" any "${symbols}")
if(NOT any)
  message(FATAL_ERROR "${LIBRARY} uses no symbol of the program: the check would pass on any file")
endif()
