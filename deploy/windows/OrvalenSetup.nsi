; The Windows installer, OrvalenSetup.exe: installs the program for the
; current user only (no administrator rights) under
; %LOCALAPPDATA%\Programs\Orvalen, with a Start-menu shortcut, an optional
; desktop shortcut and an entry in the user's list of installed apps.
; Built by deploy/CMakeLists.txt with Debian's makensis; the build passes
;   ORVALEN_EXE      the program to install (becomes Orvalen.exe)
;   ORVALEN_ICO      the program's icon, also the installer's own
;   ORVALEN_VERSION  major.minor.patch
;   ORVALEN_OUTFILE  where the installer is written
;   ORVALEN_SIDE_BMP the welcome and finish pages' side panel (optional)
;
; Command line: /S silent, /D=DIR target folder (last, unquoted),
; /DESKTOPSHORTCUT also makes the desktop shortcut (the installer's pages
; offer it as a check box). Installing again, of any version, replaces the
; program in the folder of the earlier install. The uninstaller removes the
; files, shortcuts and registry values listed here and nothing else; files
; that others put into the folder keep it in place.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Orvalen"
!define PUBLISHER "Orvalen"
!define PROGRAM_FILE "Orvalen.exe"
!define UNINSTALLER_FILE "Uninstall.exe"
!define SHORTCUT_FILE "Orvalen.lnk"
; The desktop program's top-level window class; a running program is asked
; to close through it.
!define WINDOW_CLASS "Orvalen"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvalen"
; How long a running program gets to close after WM_CLOSE, and how long its
; process then gets to let go of Orvalen.exe: 40 x 250 ms each.
!define CLOSE_POLLS 40
!define CLOSE_POLL_MS 250

Name "${PRODUCT}"
OutFile "${ORVALEN_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An earlier install, of any version, is replaced where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${ORVALEN_VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

!define MUI_ICON "${ORVALEN_ICO}"
!define MUI_UNICON "${ORVALEN_ICO}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!ifdef ORVALEN_SIDE_BMP
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${ORVALEN_SIDE_BMP}"
!endif
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${ORVALEN_VERSION}, video calls for up to four people, for you only: no administrator rights are needed.$\r$\n$\r$\nIf ${PRODUCT} is running, it will be asked to close.$\r$\n$\r$\nClick Next to continue."

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The installer's own version record.
VIProductVersion "${ORVALEN_VERSION}.0"
VIFileVersion "${ORVALEN_VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} video conferencing setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${ORVALEN_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${ORVALEN_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "OrvalenSetup.exe"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright the ${PRODUCT} developers"

; Asks every running desktop program (found by its window class) to close,
; then waits until the installed program file can be written. Ends the
; install or uninstall when the program stays; a user at the screen is told
; first and may retry.
!macro CLOSE_RUNNING_PROGRAM prefix
Function ${prefix}CloseRunningProgram
  retry:
  StrCpy $R1 0
  ${Do}
    FindWindow $R0 "${WINDOW_CLASS}"
    ${If} $R0 = 0
      ${Break}
    ${EndIf}
    ${If} $R1 = 0
      DetailPrint "Asking the running ${PRODUCT} to close"
    ${EndIf}
    SendMessage $R0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    Sleep ${CLOSE_POLL_MS}
    IntOp $R1 $R1 + 1
  ${LoopUntil} $R1 >= ${CLOSE_POLLS}
  ; A closing process may hold its file a little longer than its window.
  StrCpy $R2 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM_FILE}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $R3 "$INSTDIR\${PROGRAM_FILE}" a
    ${IfNot} ${Errors}
      FileClose $R3
      ${Break}
    ${EndIf}
    Sleep ${CLOSE_POLL_MS}
    IntOp $R2 $R2 + 1
  ${LoopUntil} $R2 >= ${CLOSE_POLLS}
  FindWindow $R0 "${WINDOW_CLASS}"
  ${If} $R0 <> 0
  ${OrIf} $R2 >= ${CLOSE_POLLS}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} is still running. Close it, then choose Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 3
    Abort "${PRODUCT} is still running."
  ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_PROGRAM ""
!insertmacro CLOSE_RUNNING_PROGRAM "un."

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=${PROGRAM_FILE}" "${ORVALEN_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT_FILE}" "$INSTDIR\${PROGRAM_FILE}" "" \
    "$INSTDIR\${PROGRAM_FILE}" 0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${SHORTCUT_FILE}" "$INSTDIR\${PROGRAM_FILE}" "" \
    "$INSTDIR\${PROGRAM_FILE}" 0
  ; Recorded so that the uninstaller removes only a shortcut it made.
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "DesktopShortcut" 1
SectionEnd

; The entry of the user's installed-apps list, written last so that the
; size counts every installed file.
Section "-Register"
  SetShellVarContext current
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    ReadRegDWORD $R0 HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
    ${If} $R0 = 1
      Delete "$DESKTOP\${SHORTCUT_FILE}"
      DeleteRegValue HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
    ${EndIf}
  ${EndIf}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${ORVALEN_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; EstimatedSize is in KiB: the program and the uninstaller.
  ${GetSize} "$INSTDIR" "/M=${PROGRAM_FILE} /S=0K /G=0" $R0 $R1 $R2
  ${GetSize} "$INSTDIR" "/M=${UNINSTALLER_FILE} /S=0K /G=0" $R3 $R1 $R2
  IntOp $R0 $R0 + $R3
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0
SectionEnd

Function .onInit
  ; An earlier install's desktop shortcut stays unless the user unticks it.
  ReadRegDWORD $R0 HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
  ${GetParameters} $R1
  ClearErrors
  ${GetOptions} $R1 "/DESKTOPSHORTCUT" $R2
  ${IfNot} ${Errors}
  ${OrIf} $R0 = 1
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunningProgram
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${SHORTCUT_FILE}"
  ReadRegDWORD $R0 HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
  ${If} $R0 = 1
    Delete "$DESKTOP\${SHORTCUT_FILE}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
