; The Windows installer: a per-user install of Quillory, with no administrator rights needed.
;
;   makensis -DSTAGE=<folder> -DOUTFILE=<installer.exe> -DVERSION=1.0.0 -DICON=<quillory.ico> [-DSIGN=<command>] quillory.nsi
;
; scripts/windows-installer runs it. STAGE holds what is installed: quillory.exe, node.exe beside it (the
; engine's runtime), WebView2Loader.dll, the one DLL the program needs beyond the system's own (everything
; else is linked in), and the licences folder with the notices of what ships inside them. SIGN, when given,
; is a command that signs the file it is given in place; the uninstaller and the installer are signed with it.
;
; An upgrade installs over the older version and replaces every program file. The uninstaller removes the
; program and leaves the user's data: the installed engines and the engine's log in
; %APPDATA%\dev.quillory.desktop, the application log in %LOCALAPPDATA%\dev.quillory.desktop.
;
; Neither changes anything while Quillory runs: they ask the user to close it first. Exit codes, of the
; installer and of the uninstaller run as `uninstall.exe /S _?=<its folder>` (which waits for it):
;   0  done
;   1  the user cancelled
;   2  stopped by an error, such as a file that could not be replaced or removed
;   3  Quillory is running (in silent mode, or the user chose Cancel); nothing was changed

; A 64-bit installer for a 64-bit program: it sees the system's own registry and folders.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
; A file that cannot be replaced stops the install instead of leaving a mix of two versions.
AllowSkipFiles off

!include "LogicLib.nsh"
!include "${__FILEDIR__}\webview2_runtime.nsh"

!define PRODUCT "Quillory"
!define IDENTIFIER "dev.quillory.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUNTIME_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "quillory"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "quillory"

!define EXIT_RUNNING 3
; The names the running program holds (see src/platform/instance_names.h): its single-instance mutex and
; the class of its hidden hand-over window.
!define INSTANCE_MUTEX "${IDENTIFIER}-sim"
!define INSTANCE_WINDOW_CLASS "${IDENTIFIER}-sic"

!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function CheckWebView2Runtime
  Call WebView2RuntimeVersion
  StrCmp $0 "" missing
  DetailPrint "Microsoft Edge WebView2 Runtime $0 is installed."
  Return
missing:
  DetailPrint "The Microsoft Edge WebView2 Runtime is not installed; ${PRODUCT} needs it to show its window."
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} shows its window with the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nGet the Evergreen WebView2 Runtime from ${RUNTIME_PAGE} and install it before you start ${PRODUCT}." /SD IDOK
FunctionEnd

; Files in use cannot be replaced or removed, and an uninstall would go half way: the program goes on
; only once Quillory has ended, which the user is asked to see to. Silent runs have nobody to ask and
; stop with EXIT_RUNNING.
!macro CLOSE_RUNNING_QUILLORY un
Function ${un}CloseRunningQuillory
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
    ${Else}
      FindWindow $0 "${INSTANCE_WINDOW_CLASS}"
      ${IfThen} $0 = 0 ${|} ${Break} ${|}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running.$\r$\n$\r$\nClose ${PRODUCT}, then choose Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel ${EXIT_RUNNING}
    Quit
  retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_QUILLORY ""
!insertmacro CLOSE_RUNNING_QUILLORY "un."

Function .onInit
  Call CloseRunningQuillory
FunctionEnd

Function un.onInit
  Call un.CloseRunningQuillory
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext current
  ; Again: it may have been started while the pages were open.
  Call CloseRunningQuillory
  SetOutPath "$INSTDIR"
  File "${STAGE}/quillory.exe"
  File "${STAGE}/node.exe"
  File "${STAGE}/WebView2Loader.dll"
  ; The folder as this version ships it, with no notice left over from an older one.
  RMDir /r "$INSTDIR\licenses"
  File /r "${STAGE}/licenses"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quillory.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "quillory"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillory.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; What Quillory is made of, and under which licences: the about link of its entry in the installed apps.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "$INSTDIR\licenses\README.txt"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call CheckWebView2Runtime
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunningQuillory
  ClearErrors
  Delete "$INSTDIR\quillory.exe"
  Delete "$INSTDIR\node.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  ${If} ${FileExists} "$INSTDIR\licenses\*.*"
    RMDir /r "$INSTDIR\licenses"
  ${EndIf}
  ; The entry stays while any program file does, so that the uninstall can be run again.
  ${If} ${Errors}
    DetailPrint "Some of ${PRODUCT}'s files could not be removed; its entry in the installed apps stays."
    MessageBox MB_OK|MB_ICONEXCLAMATION "Some of ${PRODUCT}'s files in $INSTDIR could not be removed. Close every program that uses them and uninstall ${PRODUCT} again." /SD IDOK
    Abort
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever else the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
