# launcher.qrc: the four style sheets (stored uncompressed), the twelve pictures and the
# application font, which is whatever file TAVEX_FONT_FILE names, under its fixed alias.
# An OBJECT library, so its resource initialiser is linked into each executable as an object
# file and never dropped by the linker: executables link tavex_ui_resources directly.
if(NOT EXISTS "${TAVEX_FONT_FILE}")
  message(FATAL_ERROR "TAVEX_FONT_FILE does not exist: ${TAVEX_FONT_FILE} "
                      "(Debian: apt-get install fonts-droid-fallback)")
endif()
set(TAVEX_RESOURCES_DIR ${CMAKE_CURRENT_SOURCE_DIR})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/launcher.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/launcher.qrc @ONLY)

add_library(tavex_ui_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/launcher.qrc)
target_link_libraries(tavex_ui_resources PUBLIC Qt5::Core)
tavex_target_defaults(tavex_ui_resources)
