# The launcher's payload (tavex_add_payload, cmake/TavexPayload.cmake): the main tool and its
# runtime archive that TAVEX_PAYLOAD_EXE / TAVEX_PAYLOAD_ZIP name; empty means the stand-in main
# tool and the sample archive built in tools/.

# _tavex_payload_file(out variable default description builder): the file the variable names,
# else the default, which target `builder` makes; that target is then appended to
# _tavex_payload_builders.
function(_tavex_payload_file out variable default description builder)
  tavex_chosen_file(file ${variable} "${default}" "${description}")
  set(${out} "${file}" PARENT_SCOPE)
  if("${${variable}}" STREQUAL "")
    set(_tavex_payload_builders ${_tavex_payload_builders} ${builder} PARENT_SCOPE)
  endif()
endfunction()

set(_tavex_payload_builders "")
_tavex_payload_file(_tavex_payload_exe TAVEX_PAYLOAD_EXE
  "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/StandinMainTool" "the stand-in main tool" StandinMainTool)
_tavex_payload_file(_tavex_payload_zip TAVEX_PAYLOAD_ZIP "${TAVEX_SAMPLE_ARCHIVE}"
  "the generated sample archive" tavex_sample_archive)
tavex_add_payload(tavex_payload EXE "${_tavex_payload_exe}" ZIP "${_tavex_payload_zip}"
  DEPENDS ${_tavex_payload_builders})
