# tavex_add_payload(<target> EXE <file> [ZIP <file>] [DEPENDS <target>...] [EXCLUDE_FROM_ALL])
# An OBJECT library that embeds a payload as the resources ":/release_patch/Tavex Lumora.exe"
# (EXE) and ":/release_patch/TAVEX HALVERN.zip" (ZIP), both stored uncompressed, registered
# before main(). DEPENDS names the targets that make the files. Properties
# TAVEX_PAYLOAD_EXE_FILE / TAVEX_PAYLOAD_ZIP_FILE say what was embedded.
#
# The resource compiler writes a binary resource file, which an assembly file includes whole
# (.incbin) behind the padding that puts the main tool's bytes on a page boundary in the
# executable file and in memory: the kernel then copies them out in whole pages. The data never
# passes through a C++ source, so hundreds of MB build in seconds. Before that the archive is
# checked (tools/payload/check_archive.py): one the toolkit's zip reader cannot read whole, or
# the launcher cannot install whole, stops the build. Executables link the library directly; its
# objects are then linked whole, so the registration cannot be dropped.

function(tavex_xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(tavex_add_payload target)
  cmake_parse_arguments(P "EXCLUDE_FROM_ALL" "EXE;ZIP" "DEPENDS" ${ARGN})
  if(NOT P_EXE)
    message(FATAL_ERROR "tavex_add_payload(${target}): EXE is required")
  endif()
  set(tools ${PROJECT_SOURCE_DIR}/tools/payload)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(qrc ${dir}/payload.qrc)
  set(rcc ${dir}/payload.rcc)
  set(asm ${dir}/payload.s)
  set(symbol ${target}_rcc)

  tavex_xml_escape(exe_xml "${P_EXE}")
  set(files "    <file alias=\"Tavex Lumora.exe\" compression-algorithm=\"none\">${exe_xml}</file>\n")
  set(inputs "${P_EXE}")
  set(checked "")
  if(P_ZIP)
    tavex_xml_escape(zip_xml "${P_ZIP}")
    string(APPEND files
      "    <file alias=\"TAVEX HALVERN.zip\" compression-algorithm=\"none\">${zip_xml}</file>\n")
    list(APPEND inputs "${P_ZIP}")
    set(checked ${dir}/archive.checked)
    add_custom_command(OUTPUT ${checked}
      COMMAND ${TAVEX_PYTHON} ${tools}/check_archive.py "${P_ZIP}"
      COMMAND ${CMAKE_COMMAND} -E touch ${checked}
      DEPENDS "${P_ZIP}" ${tools}/check_archive.py ${P_DEPENDS}
      COMMENT "Checking that the launcher can install ${P_ZIP} whole"
      VERBATIM)
  endif()
  file(CONFIGURE OUTPUT ${qrc} CONTENT
"<!DOCTYPE RCC>
<RCC version=\"1.0\">
  <qresource prefix=\"/release_patch\">
${files}  </qresource>
</RCC>
")

  add_custom_command(OUTPUT ${rcc} ${asm}
    COMMAND Qt5::rcc --binary --output ${rcc} ${qrc}
    COMMAND ${TAVEX_PYTHON} ${tools}/payload_assembly.py ${rcc} "/release_patch/Tavex Lumora.exe"
            ${symbol} ${asm}
    DEPENDS ${qrc} ${inputs} ${checked} ${tools}/payload_assembly.py ${P_DEPENDS}
    COMMENT "Embedding the payload of ${target}"
    VERBATIM)
  # The assembler reads the resource file through .incbin, which it does not report.
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${rcc})

  add_library(${target} OBJECT ${asm} ${PROJECT_SOURCE_DIR}/resources/PayloadRegistration.cpp)
  target_compile_definitions(${target} PRIVATE TAVEX_PAYLOAD_SYMBOL=${symbol})
  target_link_libraries(${target} PRIVATE Qt5::Core)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
    TAVEX_PAYLOAD_EXE_FILE "${P_EXE}"
    TAVEX_PAYLOAD_ZIP_FILE "${P_ZIP}")
  if(P_EXCLUDE_FROM_ALL)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  tavex_target_defaults(${target})
endfunction()
