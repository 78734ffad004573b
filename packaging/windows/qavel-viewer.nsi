; The Windows installer, made by scripts/package-windows with Debian's makensis:
;   makensis -DVERSION=1.1.0 -DFILES=files.nsh -DICON=qavel-viewer.ico -DOUTFILE=setup.exe \
;     packaging/windows/qavel-viewer.nsi
; FILES defines the macros that install and remove each file of the zip, and SIZE_KB.
; Into Program Files, with a Start-menu entry "Qavel Viewer" whose working folder is the user's
; Pictures\Qavel, where Space then saves; an entry in Apps & Features whose uninstaller removes
; what was installed and leaves the pictures. /S installs or removes silently.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "Qavel Viewer"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QavelViewer"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "CompanyName" "the Qavel viewer developers"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 the Qavel viewer developers"

!include "MUI2.nsh"
!include "${FILES}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartFromShortcut
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The Start-menu entry and the pictures folder are those of the user who installs.
Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; As the Start-menu entry starts it: in the pictures folder.
Function StartFromShortcut
  ExecShell "" "$SMPROGRAMS\${PRODUCT}.lnk"
FunctionEnd

Section "${PRODUCT}"
  SetOutPath "$INSTDIR"
  !insertmacro QAVEL_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Space saves qavel_screen.bmp in the working folder, and Program Files is no place for it.
  CreateDirectory "$PICTURES\Qavel"
  SetOutPath "$PICTURES\Qavel"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\qavel-viewer.exe" "" \
    "$INSTDIR\qavel-viewer.exe" 0 SW_SHOWNORMAL "" \
    "Show the screen of a Qavel handheld on a serial port, live"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the Qavel viewer developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qavel-viewer.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro QAVEL_REMOVE_FILES
  ; What the programs themselves may leave beside them: SDL's message files.
  Delete "$INSTDIR\stdout.txt"
  Delete "$INSTDIR\stderr.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; $PICTURES\Qavel and the snapshots in it are the user's: they stay.
SectionEnd
