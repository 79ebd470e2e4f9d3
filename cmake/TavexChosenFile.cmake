# tavex_chosen_file(<out> <variable> <default> <what the default is>): the file that a cache
# variable names, else, when it is empty, the default. A value that names no file fails the
# configure with the variable, the value and the way back to the default, and nothing is
# generated: the value stays in the build folder's cache, so every later configure of that
# folder would fail the same way.
function(tavex_chosen_file out variable default description)
  set(value "${${variable}}")
  if(value STREQUAL "")
    set(${out} "${default}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(file "${value}" ABSOLUTE)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    # The configure goes on with the default, so that every such setting is named in one go;
    # nothing is generated.
    message(SEND_ERROR
      "${variable} is \"${value}\", which is not a file. Name an existing file, or go back to "
      "the default (${description}) with an empty value: "
      "cmake -B \"${CMAKE_BINARY_DIR}\" -D${variable}=")
    set(file "${default}")
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()
