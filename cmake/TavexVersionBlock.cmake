# tavex_embed_version_block(target FILE_VERSION a.b.c.d PRODUCT_VERSION a.b.c.d
#                           PRODUCT_NAME "..." [FILE_VERSION_TEXT "..."] [STRINGS Name "Value" ...])
# Generates a VS_VERSIONINFO block at build time (one string table 040904b0 with FileVersion,
# ProductVersion, ProductName and the extra strings) and links it into the executable as the
# ELF section .vs_version_info, where the host layer's version reader finds it.
function(tavex_embed_version_block target)
  cmake_parse_arguments(V "" "FILE_VERSION;PRODUCT_VERSION;PRODUCT_NAME;FILE_VERSION_TEXT" "STRINGS" ${ARGN})
  if(NOT V_FILE_VERSION OR NOT V_PRODUCT_VERSION OR NOT DEFINED V_PRODUCT_NAME)
    message(FATAL_ERROR "tavex_embed_version_block(${target}): FILE_VERSION, PRODUCT_VERSION and PRODUCT_NAME are required")
  endif()
  if(NOT DEFINED V_FILE_VERSION_TEXT)
    set(V_FILE_VERSION_TEXT ${V_FILE_VERSION})
  endif()
  list(LENGTH V_STRINGS count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "tavex_embed_version_block(${target}): STRINGS takes Name Value pairs")
  endif()

  set(args --file-version ${V_FILE_VERSION} --product-version ${V_PRODUCT_VERSION}
      --table 040904b0
      --string "FileVersion=${V_FILE_VERSION_TEXT}"
      --string "ProductVersion=${V_PRODUCT_VERSION}"
      --string "ProductName=${V_PRODUCT_NAME}")
  while(V_STRINGS)
    list(POP_FRONT V_STRINGS name value)
    list(APPEND args --string "${name}=${value}")
  endwhile()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_versionblock)
  set(block ${dir}/version.bin)
  set(asm ${dir}/version.S)
  file(MAKE_DIRECTORY ${dir})
  # Not an allocated section: the block stays in the file for readers, not in memory.
  file(CONFIGURE OUTPUT ${asm} CONTENT
"\t.section .vs_version_info,\"\"
\t.balign 4
\t.incbin \"${block}\"
\t.section .note.GNU-stack,\"\",@progbits
" @ONLY)
  add_custom_command(OUTPUT ${block}
    COMMAND tavex_versionblock ${block} ${args}
    DEPENDS tavex_versionblock
    COMMENT "Version block for ${target}"
    VERBATIM)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${block})
  set_source_files_properties(${block} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${asm} ${block})
endfunction()
