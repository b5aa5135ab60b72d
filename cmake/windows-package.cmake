# The Windows program: a window program (no console), its icon, its manifest,
# and, where Qt SVG is missing, its pictures rendered here by the Linux build's
# selvane-render-icon. scripts/package-windows.sh makes the folder, the zip and
# the installer from it.
target_compile_definitions(selvane PRIVATE SELVANE_VERSION="${PROJECT_VERSION}")
target_compile_definitions(selvane-analyze PRIVATE SELVANE_VERSION="${PROJECT_VERSION}")
set_target_properties(selvane PROPERTIES WIN32_EXECUTABLE ON)

set(SELVANE_HOST_RENDER_ICON "" CACHE FILEPATH "the Linux build's selvane-render-icon")
if(NOT SELVANE_HOST_RENDER_ICON OR NOT EXISTS "${SELVANE_HOST_RENDER_ICON}")
  message(FATAL_ERROR "Windows build: SELVANE_HOST_RENDER_ICON must name the Linux build's "
    "selvane-render-icon (`make windows` builds it)")
endif()
find_program(SELVANE_MAGICK convert REQUIRED)
find_program(SELVANE_HOST_RCC rcc PATHS /usr/lib/qt6/libexec NO_DEFAULT_PATH REQUIRED)

set(pic ${CMAKE_BINARY_DIR}/pictures)
# the icon: the small sizes drawn on their own, as on Linux
set(icon_pngs)
foreach(size 16 32 48 64 128 256)
  set(svg ${CMAKE_SOURCE_DIR}/resources/icon_128.svg)
  if(size EQUAL 16)
    set(svg ${CMAKE_SOURCE_DIR}/resources/icon_128_16.svg)
  endif()
  add_custom_command(OUTPUT ${pic}/icon-${size}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pic}
    COMMAND ${SELVANE_HOST_RENDER_ICON} ${svg} ${size} ${pic}/icon-${size}.png
    DEPENDS ${svg} VERBATIM)
  list(APPEND icon_pngs ${pic}/icon-${size}.png)
endforeach()
add_custom_command(OUTPUT ${pic}/selvane.ico
  COMMAND ${SELVANE_MAGICK} ${icon_pngs} ${pic}/selvane.ico
  DEPENDS ${icon_pngs} VERBATIM)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/selvane.exe.manifest ${pic}/selvane.exe.manifest COPYONLY)
file(WRITE ${pic}/selvane.rc
  "1 ICON \"selvane.ico\"\n1 24 \"selvane.exe.manifest\"\n")
set_source_files_properties(${pic}/selvane.rc PROPERTIES OBJECT_DEPENDS
  "${pic}/selvane.ico;${pic}/selvane.exe.manifest")
target_sources(selvane PRIVATE ${pic}/selvane.rc)
# selvane-analyze reads and prints UTF-8 paths as well
file(WRITE ${pic}/analyze.rc "1 24 \"selvane.exe.manifest\"\n")
set_source_files_properties(${pic}/analyze.rc PROPERTIES OBJECT_DEPENDS "${pic}/selvane.exe.manifest")
target_sources(selvane-analyze PRIVATE ${pic}/analyze.rc)

if(NOT SELVANE_QT_SVG)
  target_compile_definitions(selvane_gui_common PUBLIC SELVANE_NO_QT_SVG)
  # every SVG of the resources, at four times its size, under its alias + "@4x.png"
  file(STRINGS ${CMAKE_SOURCE_DIR}/resources/selvane.qrc lines REGEX "\\.svg</file>")
  set(qrc "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
  set(pngs)
  foreach(line IN LISTS lines)
    if(line MATCHES "alias=\"([^\"]+)\">([^<]+)</file>")
      set(alias ${CMAKE_MATCH_1})
      set(svg ${CMAKE_SOURCE_DIR}/resources/${CMAKE_MATCH_2})
      add_custom_command(OUTPUT ${pic}/${alias}@4x.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${pic}
        COMMAND ${SELVANE_HOST_RENDER_ICON} ${svg} x4 ${pic}/${alias}@4x.png
        DEPENDS ${svg} VERBATIM)
      list(APPEND pngs ${pic}/${alias}@4x.png)
      string(APPEND qrc "    <file>${alias}@4x.png</file>\n")
    endif()
  endforeach()
  string(APPEND qrc "</qresource>\n</RCC>\n")
  file(WRITE ${pic}/pictures.qrc.in "${qrc}")
  configure_file(${pic}/pictures.qrc.in ${pic}/pictures.qrc COPYONLY)
  add_custom_command(OUTPUT ${pic}/qrc_pictures.cpp
    COMMAND ${SELVANE_HOST_RCC} --no-zstd --name pictures -o ${pic}/qrc_pictures.cpp ${pic}/pictures.qrc
    DEPENDS ${pic}/pictures.qrc ${pngs} VERBATIM)
  set_source_files_properties(${pic}/qrc_pictures.cpp PROPERTIES SKIP_AUTOGEN ON)
  target_sources(selvane PRIVATE ${pic}/qrc_pictures.cpp)
endif()
