# The payload: the main tool ":/release_patch/Tavex Lumora.exe" and its runtime archive
# ":/release_patch/TAVEX HALVERN.zip", both stored uncompressed (the archive is compressed already;
# a stored resource is read in place, and the compiler skips its costly compression trial on
# hundreds of MB). TAVEX_PAYLOAD_EXE / TAVEX_PAYLOAD_ZIP name
# them; empty means the stand-in main tool and the sample archive built in tools/.
#
# Big-resource compilation writes the data straight into an object file, so a payload of several
# hundred MB never becomes a C++ source. `tavex_payload` is an OBJECT library: its object file is
# linked whole into every executable that links it (also through a static library), so the
# resource's static initialiser cannot be dropped by the linker.

# _tavex_payload_file(NAME chosen default builder): the file embedded for one entry (the chosen
# one, else the default that target `builder` makes) as _tavex_payload_<NAME>, XML-escaped as
# TAVEX_PAYLOAD_<NAME>_XML for the .qrc, and the builders to wait for in _tavex_payload_builders.
function(_tavex_payload_file name chosen default builder)
  if(NOT "${chosen}" STREQUAL "")
    get_filename_component(file "${chosen}" ABSOLUTE)
  else()
    set(file "${default}")
    list(APPEND _tavex_payload_builders ${builder})
  endif()
  string(REPLACE "&" "&amp;" xml "${file}")
  string(REPLACE "<" "&lt;" xml "${xml}")
  string(REPLACE ">" "&gt;" xml "${xml}")
  set(_tavex_payload_${name} "${file}" PARENT_SCOPE)
  set(TAVEX_PAYLOAD_${name}_XML "${xml}" PARENT_SCOPE)
  set(_tavex_payload_builders ${_tavex_payload_builders} PARENT_SCOPE)
endfunction()

set(_tavex_payload_builders "")
_tavex_payload_file(EXE "${TAVEX_PAYLOAD_EXE}" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/StandinMainTool"
  StandinMainTool)
_tavex_payload_file(ZIP "${TAVEX_PAYLOAD_ZIP}" "${TAVEX_SAMPLE_ARCHIVE}" tavex_sample_archive)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/payload.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/payload.qrc @ONLY)

qt5_add_big_resources(_tavex_payload_objects ${CMAKE_CURRENT_BINARY_DIR}/payload.qrc)
if(_tavex_payload_builders)
  add_dependencies(big_resources_payload ${_tavex_payload_builders})
endif()

add_library(tavex_payload OBJECT ${_tavex_payload_objects})
# An object file that the resource compiler wrote is not among the objects CMake hands on to
# consumers, so it is linked as an item of its own; consumers still wait for this target.
target_link_libraries(tavex_payload INTERFACE ${_tavex_payload_objects})
set_target_properties(tavex_payload PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF LINKER_LANGUAGE CXX)
tavex_target_defaults(tavex_payload)
# What was embedded, for the tests that compare the resources with their sources.
set_target_properties(tavex_payload PROPERTIES
  TAVEX_PAYLOAD_EXE_FILE "${_tavex_payload_EXE}"
  TAVEX_PAYLOAD_ZIP_FILE "${_tavex_payload_ZIP}")
