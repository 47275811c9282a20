# The resources of osc_quarnel.exe: its icon, its version information and its manifest, compiled
# from windows/osc_quarnel.rc.in by mingw-w64's windres. The icon is assembled at build time from
# the PNGs that the Debian package installs (icotool, Debian package icoutils): each size as a
# bitmap, and 256 pixels as the PNG itself, which Windows takes since Vista.

find_program(ICOTOOL icotool REQUIRED)

set(icon_sizes 16 32 48 64 128)
set(icon_pngs "")
foreach(size ${icon_sizes})
  list(APPEND icon_pngs ${CMAKE_CURRENT_SOURCE_DIR}/icons/osc_quarnel-${size}.png)
endforeach()
set(icon_png_256 ${CMAKE_CURRENT_SOURCE_DIR}/icons/osc_quarnel-256.png)
set(OSC_QUARNEL_ICO ${CMAKE_CURRENT_BINARY_DIR}/osc_quarnel.ico)
add_custom_command(OUTPUT ${OSC_QUARNEL_ICO}
                   COMMAND ${ICOTOOL} --create --output=${OSC_QUARNEL_ICO} ${icon_pngs}
                           --raw=${icon_png_256}
                   DEPENDS ${icon_pngs} ${icon_png_256}
                   COMMENT "Assembling osc_quarnel.ico from the PNG icons" VERBATIM)
add_custom_target(osc_quarnel_icon DEPENDS ${OSC_QUARNEL_ICO})

# Windows wants four numbers: 0.5 is 0.5.0.0.
set(version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
                  ${PROJECT_VERSION_TWEAK})
set(version_numbers "")
foreach(part IN LISTS version_parts)
  if(part STREQUAL "")
    set(part 0)
  endif()
  list(APPEND version_numbers ${part})
endforeach()
list(JOIN version_numbers "," OSC_QUARNEL_VERSION_COMMAS)
list(JOIN version_numbers "." OSC_QUARNEL_VERSION_QUAD)

set(OSC_QUARNEL_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/osc_quarnel.manifest)
configure_file(windows/osc_quarnel.manifest.in ${OSC_QUARNEL_MANIFEST} @ONLY)
set(resources ${CMAKE_CURRENT_BINARY_DIR}/osc_quarnel.rc)
configure_file(windows/osc_quarnel.rc.in ${resources} @ONLY)

target_sources(osc_quarnel PRIVATE ${resources})
add_dependencies(osc_quarnel osc_quarnel_icon)
# windres reads the icon and the manifest, which CMake does not know of by itself.
set_source_files_properties(${resources} DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTIES
                            OBJECT_DEPENDS "${OSC_QUARNEL_ICO};${OSC_QUARNEL_MANIFEST}")
