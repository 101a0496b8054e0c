# Build helpers: module libraries, their linking, 6502 fixtures.

set(KTR_WARNINGS -Wall -Wextra -Wnon-virtual-dtor -Wno-unused-parameter)
# Shadowed locals: GCC names the class "local"; clang's nearest is the locals that are not lambda captures.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND KTR_WARNINGS -Wshadow-uncaptured-local)
else()
  list(APPEND KTR_WARNINGS -Wshadow=local)
endif()
if(KTR_WERROR)
  list(APPEND KTR_WARNINGS -Werror)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${KTR_WARNINGS}>")
# GCC 12 at -O3 reports bounds it cannot prove inside std::vector's own copies; those are not ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options("$<$<CONFIG:Release>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-restrict>")
endif()

if(KTR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Coverage for the libFuzzer programs of tests/fuzz: every library is instrumented, only those programs get
# the fuzzer's main.
if(KTR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KTR_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)

# ktr_module(folder): the folder's *.cpp (but not the programs' entries, *entry.cpp) become the static
# library ktr_<folder>.
# A folder without sources yet is an interface library, so programs can always link it.
function(ktr_module folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "entry\\.cpp$")
  if(srcs)
    add_library(ktr_${folder} STATIC ${srcs})
    target_include_directories(ktr_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(ktr_${folder} PUBLIC Threads::Threads ZLIB::ZLIB PNG::PNG ${CMAKE_DL_LIBS})
    set(has TRUE)
  else()
    add_library(ktr_${folder} INTERFACE)
    target_include_directories(ktr_${folder} INTERFACE ${CMAKE_SOURCE_DIR})
    set(has FALSE)
  endif()
  string(TOUPPER ${folder} up)
  set(KTR_${up}_HAS_SOURCES ${has} PARENT_SCOPE)
endfunction()

# ktr_link(target libs...): a program or test linked against module libraries. Each library names the
# lower libraries it uses (target_link_libraries in its folder), so the linker sees them in that order
# and a call from a lower library up into a higher one fails to link: higher code reaches lower code
# only through the hooks it installs.
function(ktr_link target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()

# ktr_asm(NAME SOURCE [CONFIG cfg] [START addr]): assembles a 6502 source with ca65/ld65 into
# ${CMAKE_BINARY_DIR}/asm/NAME.bin and adds it to the target ktr_asm_fixtures.
find_program(CA65 ca65)
find_program(LD65 ld65)
if(NOT TARGET ktr_asm_fixtures)
  add_custom_target(ktr_asm_fixtures ALL)
endif()
function(ktr_asm name source)
  cmake_parse_arguments(A "" "CONFIG;START" "" ${ARGN})
  if(NOT A_CONFIG)
    set(A_CONFIG ${CMAKE_SOURCE_DIR}/tests/asm/prg.cfg)
  endif()
  if(NOT A_START)
    set(A_START 0x0801)
  endif()
  # The include files beside a source are part of it.
  get_filename_component(src_dir ${source} DIRECTORY)
  file(GLOB includes CONFIGURE_DEPENDS ${src_dir}/*.inc)
  set(out ${CMAKE_BINARY_DIR}/asm/${name}.bin)
  set(obj ${CMAKE_BINARY_DIR}/asm/${name}.o)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/asm
    COMMAND ${CA65} -o ${obj} ${source}
    COMMAND ${LD65} -C ${A_CONFIG} -S ${A_START} -o ${out} ${obj}
    DEPENDS ${source} ${A_CONFIG} ${includes}
    COMMENT "Assembling 6502 fixture ${name}")
  add_custom_target(ktr_asm_${name} DEPENDS ${out})
  add_dependencies(ktr_asm_fixtures ktr_asm_${name})
endfunction()
