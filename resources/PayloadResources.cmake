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

if(TAVEX_PAYLOAD_EXE)
  get_filename_component(_tavex_payload_exe "${TAVEX_PAYLOAD_EXE}" ABSOLUTE)
  set(_tavex_payload_exe_target "")
else()
  set(_tavex_payload_exe "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/StandinMainTool")
  set(_tavex_payload_exe_target StandinMainTool)
endif()
if(TAVEX_PAYLOAD_ZIP)
  get_filename_component(_tavex_payload_zip "${TAVEX_PAYLOAD_ZIP}" ABSOLUTE)
  set(_tavex_payload_zip_target "")
else()
  set(_tavex_payload_zip "${TAVEX_SAMPLE_ARCHIVE}")
  set(_tavex_payload_zip_target tavex_sample_archive)
endif()

function(_tavex_xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
_tavex_xml_escape(TAVEX_PAYLOAD_EXE_XML "${_tavex_payload_exe}")
_tavex_xml_escape(TAVEX_PAYLOAD_ZIP_XML "${_tavex_payload_zip}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/payload.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/payload.qrc @ONLY)

qt5_add_big_resources(_tavex_payload_objects ${CMAKE_CURRENT_BINARY_DIR}/payload.qrc)
foreach(_dep ${_tavex_payload_exe_target} ${_tavex_payload_zip_target})
  add_dependencies(big_resources_payload ${_dep})
endforeach()

add_library(tavex_payload OBJECT ${_tavex_payload_objects})
# An object file that the resource compiler wrote is not among the objects CMake hands on to
# consumers, so it is linked as an item of its own; consumers still wait for this target.
target_link_libraries(tavex_payload INTERFACE ${_tavex_payload_objects})
set_target_properties(tavex_payload PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF LINKER_LANGUAGE CXX)
tavex_target_defaults(tavex_payload)
# What was embedded, for the tests that compare the resources with their sources.
set_target_properties(tavex_payload PROPERTIES
  TAVEX_PAYLOAD_EXE_FILE "${_tavex_payload_exe}"
  TAVEX_PAYLOAD_ZIP_FILE "${_tavex_payload_zip}")
