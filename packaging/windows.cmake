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

set(CPACK_NSIS_PACKAGE_NAME "OSC Quarnel")  # also the Start-menu folder
# A 64-bit installer for the 64-bit program: Debian's NSIS has 64-bit stubs (and wine here runs
# 64-bit programs only).
set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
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

set(CPACK_NSIS_DELETE_ICONS_EXTRA "${OSC_QUARNEL_NSIS_CURRENT_USER}
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\OSC Quarnel.lnk\"
  RMDir \"$SMPROGRAMS\\$MUI_TEMP\"
  Delete \"$DESKTOP\\OSC Quarnel.lnk\"
${OSC_QUARNEL_NSIS_RESTORE_CONTEXT}")

include(CPack)
