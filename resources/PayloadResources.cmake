# The launcher's payload (tavex_add_payload, cmake/TavexPayload.cmake): the main tool and its
# runtime archive that TAVEX_PAYLOAD_EXE / TAVEX_PAYLOAD_ZIP name; empty means the stand-in main
# tool and the sample archive built in tools/.

# _tavex_payload_file(out chosen default builder): the chosen file, else the default, which
# target `builder` makes; that target is then appended to _tavex_payload_builders.
function(_tavex_payload_file out chosen default builder)
  if("${chosen}" STREQUAL "")
    set(${out} "${default}" PARENT_SCOPE)
    set(_tavex_payload_builders ${_tavex_payload_builders} ${builder} PARENT_SCOPE)
  else()
    get_filename_component(file "${chosen}" ABSOLUTE)
    set(${out} "${file}" PARENT_SCOPE)
  endif()
endfunction()

set(_tavex_payload_builders "")
_tavex_payload_file(_tavex_payload_exe "${TAVEX_PAYLOAD_EXE}"
  "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/StandinMainTool" StandinMainTool)
_tavex_payload_file(_tavex_payload_zip "${TAVEX_PAYLOAD_ZIP}" "${TAVEX_SAMPLE_ARCHIVE}"
  tavex_sample_archive)
tavex_add_payload(tavex_payload EXE "${_tavex_payload_exe}" ZIP "${_tavex_payload_zip}"
  DEPENDS ${_tavex_payload_builders})
