; The Windows installer: a per-machine install into Program Files (no other folder can be chosen:
; the service runs as LocalSystem from there, where only administrators may write), a Start-menu
; shortcut and an entry in Windows' list of installed programs. It installs the window
; (zavru-vpn.exe, which runs with the user's rights) and the service (zavru-vpn-service.exe),
; which it registers to start automatically as LocalSystem and starts. An upgrade installs over
; the old files in place: a running window is asked to quit and the service is stopped first.
; "/S" runs it silently. Built by scripts/windows-build.sh, which defines:
;   VERSION     the client's version (1.2.3)
;   SOURCE_DIR  the deployment folder to install
;   FILES_NSH   the uninstaller's list of what was installed (generated from SOURCE_DIR)
;   OUTFILE     the installer to write
;   ICON        the application's icon
;   SIZE_KB     the installed size in KiB
; The uninstaller stops and removes the service, removes what was installed (and what earlier
; versions left in the folder), the core's configuration, the service's route record and the
; user's start at log-on, and leaves the user's preferences (the account id survives a reinstall).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!define APP_NAME "Zavru VPN"
!define APP_EXE "zavru-vpn.exe"
!define SERVICE_EXE "zavru-vpn-service.exe"
!define SERVICE_NAME "ZavruVPN"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZavruVPN"

!include "MUI2.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrStr}

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1049 "FileDescription" "${APP_NAME} ${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "CompanyName" "Zavru"
VIAddVersionKey /LANG=1049 "LegalCopyright" "Zavru"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; The installer runs elevated; the window is started through the shell, with the user's rights.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartWindow
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  SetShellVarContext all
  SetRegView 64
  ; Program Files only, whatever /D says.
  StrCpy $INSTDIR "$PROGRAMFILES64\${APP_NAME}"
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function StartWindow
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${APP_EXE}"'
FunctionEnd

; Frees the installed files: asks a running window to quit (it waits until the window has
; ended; then every other zavru-vpn.exe of the install, in any session and of any user, is ended
; outright, the last step of --quit), then stops the service and waits until the system reports
; it stopped. Only a window installed with the service knows --quit; an older one would open a
; window instead.
!macro FreeInstalledFiles UN
  IfFileExists "$INSTDIR\${SERVICE_EXE}" 0 no_window_${UN}
    nsExec::Exec '"$INSTDIR\${APP_EXE}" --quit'
    Pop $0
  no_window_${UN}:
  nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE_NAME}'
  Pop $0
  Pop $1
  StrCmp $0 "0" 0 done_${UN} ; no such service
  nsExec::Exec '"$SYSDIR\sc.exe" stop ${SERVICE_NAME}'
  Pop $0
  StrCpy $2 0
  wait_${UN}:
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE_NAME}'
    Pop $0
    Pop $1
    ${${UN}StrStr} $3 $1 "STOPPED"
    StrCmp $3 "" 0 stopped_${UN}
    IntOp $2 $2 + 1
    IntCmp $2 60 stopped_${UN} ; a minute at most
    Sleep 500
    Goto wait_${UN}
  stopped_${UN}:
    Sleep 1000 ; the process ends right after it reported the stop
  done_${UN}:
!macroend

Section "Install"
  !insertmacro FreeInstalledFiles ""
  SetOutPath "$INSTDIR"
  File /r "${SOURCE_DIR}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The service: made on a first install, set anew on an upgrade, then started.
  ; It depends on the network's store (Nsi) and TCP/IP: its start runs the route repair.
  nsExec::ExecToLog '"$SYSDIR\sc.exe" create ${SERVICE_NAME} binPath= "\"$INSTDIR\${SERVICE_EXE}\"" type= own start= auto obj= LocalSystem depend= Nsi/TcpIp DisplayName= "${APP_NAME}"'
  Pop $0
  StrCmp $0 "0" service_made
    nsExec::ExecToLog '"$SYSDIR\sc.exe" config ${SERVICE_NAME} binPath= "\"$INSTDIR\${SERVICE_EXE}\"" type= own start= auto obj= LocalSystem depend= Nsi/TcpIp DisplayName= "${APP_NAME}"'
    Pop $0
  service_made:
  nsExec::ExecToLog '"$SYSDIR\sc.exe" description ${SERVICE_NAME} "Sets up the routes and runs the proxy core of ${APP_NAME}."'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\sc.exe" failure ${SERVICE_NAME} reset= 86400 actions= restart/5000/restart/5000/restart/30000'
  Pop $0
  ; The failure actions also for an exit with an error (a service whose pipe no window can reach
  ; any more ends so). A system whose sc.exe does not know the command (wine) installs all the same.
  nsExec::ExecToLog '"$SYSDIR\sc.exe" failureflag ${SERVICE_NAME} 1'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\sc.exe" start ${SERVICE_NAME}'
  Pop $0

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Zavru"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  !insertmacro FreeInstalledFiles "Un"
  nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE_NAME}'
  Pop $0
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  ; The files of the install, then the core's configuration, which the service writes there.
  !include "${FILES_NSH}"
  Delete "$INSTDIR\xray\config.json"
  RMDir "$INSTDIR\xray"
  Delete "$INSTDIR\uninstall.exe"
  ; What earlier versions installed and this one no longer does: the folder is the install's
  ; alone (the installer uses no other), so whatever is left in it goes.
  StrCmp $INSTDIR "$PROGRAMFILES64\${APP_NAME}" 0 +2
    RMDir /r "$INSTDIR"
  RMDir "$INSTDIR"
  ; The service's record of the routes it added (its settings as LocalSystem), and the one an
  ; earlier version that set up the routes itself kept in the user's settings; the preferences
  ; beside them stay.
  DeleteRegKey HKU "S-1-5-18\Software\Zavru\${APP_NAME}\routes"
  DeleteRegKey /ifempty HKU "S-1-5-18\Software\Zavru\${APP_NAME}"
  DeleteRegKey /ifempty HKU "S-1-5-18\Software\Zavru"
  DeleteRegKey HKCU "Software\Zavru\${APP_NAME}\routes"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The start at log-on of the user who uninstalls; other users' values name a program that is
  ; gone, which Windows skips.
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_NAME}"
SectionEnd
