# The licence and the third-party notices beside the Windows program. It links Qt, oscpack, the
# compiler's runtime (libstdc++, libgcc, mingw-w64's CRT and winpthreads) and nlohmann/json
# statically, so their notices travel with it: Debian's copyright file of each source package,
# which names every author and licence of what the package holds (Qt's bundled zlib, libpng,
# HarfBuzz, PCRE2 ... included), then the full text of every licence those files refer to by
# its path on a Debian system. The program itself is GPL-3.0-or-later: LICENSE.

set(notices_sources
  "Qt 6 (qtbase), LGPL-3.0, Debian source package qt6-base"
  "${Qt6_DIR}/../../../share/doc/qt6-base/copyright"
  "oscpack, MIT-style licence, Debian source package oscpack"
  "${OSCPACK_INCLUDE_DIR}/../share/doc/oscpack/copyright"
  "nlohmann/json, MIT, Debian package nlohmann-json3-dev"
  "/usr/share/doc/nlohmann-json3-dev/copyright"
  "GCC's runtime (libstdc++, libgcc), GPL-3.0 with the GCC Runtime Library Exception, Debian package gcc-mingw-w64-base"
  "/usr/share/doc/gcc-mingw-w64-base/copyright"
  "mingw-w64's runtime (CRT, winpthreads), Debian package mingw-w64-common"
  "/usr/share/doc/mingw-w64-common/copyright")

set(notices "OSC Quarnel is free software under the GNU General Public License, version 3 or (at
your option) any later version: see LICENSE. This file holds the notices of the libraries
linked into osc_quarnel.exe. Their sources are Debian 12's source packages, built for Windows by
the project's scripts/windows-deps, which also shows how to rebuild and relink them.\n")
set(licence_texts "")
set(licence_files "")
list(LENGTH notices_sources count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR file_index "${index} + 1")
  list(GET notices_sources ${index} title)
  list(GET notices_sources ${file_index} file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "No copyright file for ${title} at ${file} (scripts/windows-deps puts "
                        "those of Qt and oscpack beside the libraries)")
  endif()
  file(READ "${file}" text)
  string(APPEND notices "\n\n==== ${title}\n\n${text}")
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9+-]+(\\.[0-9]+)?" named "${text}")
  list(APPEND licence_files ${named})
endforeach()

# Each text once: several names are links to one file (GPL to GPL-3), and GPL-3 is LICENSE.
set(included "")
list(REMOVE_DUPLICATES licence_files)
foreach(licence ${licence_files})
  file(REAL_PATH "${licence}" real)
  if(NOT EXISTS "${real}" OR real IN_LIST included OR real STREQUAL "/usr/share/common-licenses/GPL-3")
    continue()
  endif()
  list(APPEND included "${real}")
  get_filename_component(name "${real}" NAME)
  file(READ "${real}" text)
  string(APPEND licence_texts "\n\n==== The licence named ${name} above (${licence})\n\n${text}")
endforeach()

file(WRITE ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt "${notices}${licence_texts}")
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt
        DESTINATION .)
