# One way to declare the project's libraries and programs. Each folder lists
# its sources by hand (alphabetical, one a line): a new file is a visible
# change to the build, and a stray file in a folder is never compiled in.
#
#   tavro_add_library(tavro_x [MOC] SOURCES a.cpp b.cpp DEPENDS tavro_y Qt6::Widgets)
#   tavro_add_program(target OUTPUT name [MOC] SOURCES main.cpp DEPENDS tavro_x)

function(tavro_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MOC" "" "SOURCES;DEPENDS")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "tavro_add_library(${name}): no SOURCES")
  endif()
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS})
  if(arg_MOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# The programs live side by side in one folder: that folder is a working
# program folder.
function(tavro_add_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MOC" "OUTPUT" "SOURCES;DEPENDS")
  if(NOT arg_SOURCES OR NOT arg_OUTPUT)
    message(FATAL_ERROR "tavro_add_program(${target}): SOURCES and OUTPUT are needed")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_DEPENDS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${arg_OUTPUT}
    RUNTIME_OUTPUT_DIRECTORY ${TAVRO_BIN_DIR})
  if(arg_MOC)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
endfunction()
