# launcher.qrc: the four style sheets, the twelve pictures and the application font, which is
# whatever file TAVEX_FONT_FILE names, under its fixed alias. Sheets and font are stored
# uncompressed: the font is registered straight from the resource's bytes.
#
# Big-resource compilation writes the data (mostly the 5 MB font) straight into an object file
# instead of a 20 MB C++ source. `tavex_ui_resources` is an OBJECT library whose object file is
# linked as an item of its own into every executable that links it, also through a static
# library, so the resource's static initialiser is never dropped by the linker.
set(_tavex_default_font /usr/share/fonts/truetype/wqy/wqy-microhei.ttc)
tavex_chosen_file(_tavex_font TAVEX_FONT_FILE "${_tavex_default_font}"
  "Debian's WenQuanYi Micro Hei, ${_tavex_default_font}")
if(NOT EXISTS "${_tavex_font}")
  message(FATAL_ERROR "The default font ${_tavex_font} is not installed "
                      "(Debian: apt-get install fonts-wqy-microhei); or name a font file with "
                      "-DTAVEX_FONT_FILE=<file>")
endif()
tavex_xml_escape(TAVEX_RESOURCES_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
tavex_xml_escape(TAVEX_FONT_FILE_XML "${_tavex_font}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/launcher.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/launcher.qrc @ONLY)

qt5_add_big_resources(_tavex_ui_objects ${CMAKE_CURRENT_BINARY_DIR}/launcher.qrc)
add_library(tavex_ui_resources OBJECT ${_tavex_ui_objects})
target_link_libraries(tavex_ui_resources INTERFACE ${_tavex_ui_objects})
set_target_properties(tavex_ui_resources PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
  LINKER_LANGUAGE CXX)
tavex_target_defaults(tavex_ui_resources)
