# The two Windows downloads, built by CPack from what is installed into the package's top folder:
# a portable zip and an NSIS installer. The includer installs the program as osc_quarnel.exe.
#
# Where config.json lives: the program keeps it in its working folder, and one installed under
# Program Files may not write beside itself. So the installer's Start-menu and desktop shortcuts
# start the program in the user's own %APPDATA%\OSC Quarnel, which the installer creates
# (NSIS's CreateShortCut takes its "Start in" from SetOutPath, which creates the folder). The
# shortcuts belong to the user who installs, like that folder; the uninstaller removes them and
# leaves the folder, with the user's settings, alone. The zip's program, started from its own
# folder, keeps config.json beside itself.

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME "OSC Quarnel")
set(CPACK_PACKAGE_VENDOR "Vornimal")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns presentation keys into OSC messages over UDP")
set(CPACK_PACKAGE_FILE_NAME "osc-quarnel-${PROJECT_VERSION}-windows-x64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "OSC Quarnel")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "OSC Quarnel")
set(CPACK_STRIP_FILES OFF)

set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)  # the installer's licence page

set(CPACK_NSIS_MUI_ICON ${OSC_QUARNEL_ICO})
set(CPACK_NSIS_MUI_UNIICON ${OSC_QUARNEL_ICO})

set(CPACK_NSIS_PACKAGE_NAME "OSC Quarnel")  # also the Start-menu folder
# A 64-bit installer for the 64-bit program: Debian's NSIS has 64-bit stubs (and wine here runs
# 64-bit programs only).
set(CPACK_NSIS_DEFINES "  Target amd64-unicode\n\n")

# The installer's own texts, in each language of CPack's template: NSIS shows an empty text in a
# language whose table lacks it, so every one gets the English text and Italian its own. The
# languages' ids come from NSIS's language files.
find_path(NSIS_LANGUAGE_FILES English.nlf PATHS /usr/share/nsis/Contrib
          PATH_SUFFIXES "Language files" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
file(STRINGS ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in template_languages
     REGEX "MUI_LANGUAGE \"[A-Za-z]+\"")
set(nsis_language_ids "")
foreach(line IN LISTS template_languages)
  string(REGEX MATCH "MUI_LANGUAGE \"([A-Za-z]+)\"" language "${line}")
  set(language_file "${NSIS_LANGUAGE_FILES}/${CMAKE_MATCH_1}.nlf")
  if(EXISTS "${language_file}")
    # The first line that is a number alone; the code page's comes after it.
    file(STRINGS "${language_file}" id REGEX "^[0-9]+$" LIMIT_COUNT 1)
    list(APPEND nsis_language_ids ${id})
  endif()
endforeach()
function(add_nsis_text name english italian)
  foreach(id IN LISTS nsis_language_ids)
    set(text "${english}")
    if(id EQUAL 1040)
      set(text "${italian}")
    endif()
    string(APPEND CPACK_NSIS_DEFINES "  LangString ${name} ${id} \"${text}\"\n")
  endforeach()
  set(CPACK_NSIS_DEFINES "${CPACK_NSIS_DEFINES}" PARENT_SCOPE)
endfunction()

# The licence page shows the GPL as information: the GPL asks no acceptance of anyone who
# receives or runs the program (its section 9), so the page says so and its button is "Next".
# Its settings are made before the pages are declared; the welcome page before it leaves them.
add_nsis_text(OSC_QUARNEL_LICENCE_TITLE "Licence" "Licenza")
add_nsis_text(OSC_QUARNEL_LICENCE_SUBTITLE "What the GNU GPL lets you do with $(^NameDA)."
              "Che cosa la GNU GPL ti permette di fare con $(^NameDA).")
add_nsis_text(OSC_QUARNEL_LICENCE_TOP "Press Page Down to read on."
              "Premi 'PagGiù' per leggere il resto.")
add_nsis_text(OSC_QUARNEL_LICENCE_BOTTOM
  "$(^NameDA) is free software under the GNU General Public License, version 3 or later. You need not accept it to install or run the program: it gives you the right to copy, change and share it, on its terms."
  "$(^NameDA) è software libero sotto la GNU General Public License, versione 3 o successiva. Non serve accettarla per installare o usare il programma: ti dà il diritto di copiarlo, modificarlo e distribuirlo, alle sue condizioni.")
string(APPEND CPACK_NSIS_DEFINES [=[
  !define MUI_PAGE_HEADER_TEXT "$(OSC_QUARNEL_LICENCE_TITLE)"
  !define MUI_PAGE_HEADER_SUBTEXT "$(OSC_QUARNEL_LICENCE_SUBTITLE)"
  !define MUI_LICENSEPAGE_TEXT_TOP "$(OSC_QUARNEL_LICENCE_TOP)"
  !define MUI_LICENSEPAGE_TEXT_BOTTOM "$(OSC_QUARNEL_LICENCE_BOTTOM)"
  !define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
]=])

# A running copy of the installed program would be left running by an uninstall, and holds its
# exe against an update on Windows. So the installer (before it writes the files) and the
# uninstaller (before it removes them) ask each copy that runs $INSTDIR\osc_quarnel.exe to close,
# as taskkill without /f asks: WM_CLOSE to its window, which the program takes as the close
# button, sending the open pulse's 0; then they wait for the process to end. A copy that does
# not end within 30 s is named in a box that offers to try again; a silent run gives up, with
# an error status, rather than leave the program running.
add_nsis_text(OSC_QUARNEL_STILL_RUNNING
  "$(^NameDA) is still running and did not close. Close its window, then press Retry."
  "$(^NameDA) è ancora aperto e non si è chiuso. Chiudi la sua finestra, poi premi Riprova.")
string(APPEND CPACK_NSIS_DEFINES [=[
  !macro OSC_QUARNEL_CLOSE_RUNNING_COPIES
    System::Store "s"
    osc_quarnel_look_again:
      StrCpy $1 0
    osc_quarnel_next_window:
      FindWindow $1 "" "" 0 $1
      StrCmp $1 0 osc_quarnel_none_left
      System::Call "user32::IsWindowVisible(p r1) i .r2"
      IntCmp $2 0 osc_quarnel_next_window
      System::Call "user32::GetWindowThreadProcessId(p r1, *i .r3) i"
      ; PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE
      System::Call "kernel32::OpenProcess(i 0x101000, i 0, i r3) p .r4"
      StrCmp $4 0 osc_quarnel_next_window
      StrCpy $5 ""
      System::Call "kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN}) i"
      StrCmp $5 "$INSTDIR\osc_quarnel.exe" osc_quarnel_close 0
        System::Call "kernel32::CloseHandle(p r4)"
        Goto osc_quarnel_next_window
    osc_quarnel_close:
      DetailPrint "Closing $(^NameDA) (process $3)"
      ; WM_CLOSE
      System::Call "user32::PostMessageW(p r1, i 0x10, p 0, p 0)"
      System::Call "kernel32::WaitForSingleObject(p r4, i 30000) i .r6"
      System::Call "kernel32::CloseHandle(p r4)"
      ; Its windows are gone, and with them the place in the list: from the first window again.
      IntCmp $6 0 osc_quarnel_look_again
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(OSC_QUARNEL_STILL_RUNNING)" /SD IDCANCEL IDRETRY osc_quarnel_look_again
      System::Store "l"
      Abort
    osc_quarnel_none_left:
    System::Store "l"
  !macroend
]=])
set(CPACK_NSIS_DISPLAY_NAME "OSC Quarnel")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_INSTALLED_ICON_NAME "osc_quarnel.exe")
set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
# An older version is removed first (silently, keeping the settings, which it never touches).
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

# The shortcuts are made in the installing user's context, then the context the template chose
# (all users, for an administrator) is restored: it also decides where the uninstaller's
# registry entries go. $R9 remembers the all-users Start menu to tell which one it was.
set(OSC_QUARNEL_NSIS_CURRENT_USER [=[
  StrCpy $R9 $SMPROGRAMS
  SetShellVarContext current]=])
set(OSC_QUARNEL_NSIS_RESTORE_CONTEXT [=[
  SetShellVarContext all
  StrCmp $SMPROGRAMS $R9 +2 0
    SetShellVarContext current]=])

set(CPACK_NSIS_CREATE_ICONS_EXTRA "${OSC_QUARNEL_NSIS_CURRENT_USER}
  SetOutPath \"$APPDATA\\OSC Quarnel\"
  CreateDirectory \"$SMPROGRAMS\\$STARTMENU_FOLDER\"
  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\OSC Quarnel.lnk\" \"$INSTDIR\\osc_quarnel.exe\"
  CreateShortCut \"$DESKTOP\\OSC Quarnel.lnk\" \"$INSTDIR\\osc_quarnel.exe\"
  SetOutPath \"$INSTDIR\"
${OSC_QUARNEL_NSIS_RESTORE_CONTEXT}")

set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!insertmacro OSC_QUARNEL_CLOSE_RUNNING_COPIES")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro OSC_QUARNEL_CLOSE_RUNNING_COPIES")

# The folder of the installing user's settings, also when no shortcut is made (the Start-menu
# page's "Do not create shortcuts"): a program started from Program Files cannot write beside
# itself, and the user is told to start it from there.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "${OSC_QUARNEL_NSIS_CURRENT_USER}
  CreateDirectory \"$APPDATA\\OSC Quarnel\"
${OSC_QUARNEL_NSIS_RESTORE_CONTEXT}")

set(CPACK_NSIS_DELETE_ICONS_EXTRA "${OSC_QUARNEL_NSIS_CURRENT_USER}
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\OSC Quarnel.lnk\"
  RMDir \"$SMPROGRAMS\\$MUI_TEMP\"
  Delete \"$DESKTOP\\OSC Quarnel.lnk\"
${OSC_QUARNEL_NSIS_RESTORE_CONTEXT}")

include(CPack)
