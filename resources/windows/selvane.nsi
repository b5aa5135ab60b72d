; The Windows installer: for the user who runs it (no administrator needed),
; into %LOCALAPPDATA%\Programs\Selvane, with a Start-menu entry for the program
; and its guide, "Open with" for MP3 and WAV files and an uninstaller that
; Windows' "Installed apps" lists.
; makensis -DVERSION=... -DSRCDIR=<the portable folder> -DOUTFILE=... -DICON=... selvane.nsi
; a 64-bit installer for a 64-bit program (and Wine without its 32-bit part)
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APP "Selvane"
!define VENDOR "Velkorin"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define PROGID "Selvane.AudioFile"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "Software\${VENDOR}\${APP}\Install" "Folder"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Selvane"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${SRCDIR}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\${VENDOR}\${APP}\Install" "Folder" "$INSTDIR"

  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortCut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\selvane.exe" "" "$INSTDIR\selvane.exe" 0
  CreateShortCut "$SMPROGRAMS\${APP}\${APP} guide.lnk" "$INSTDIR\doc\guide.html"
  CreateShortCut "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk" "$INSTDIR\uninstall.exe"

  ; "Open with": the program offers itself for MP3 and WAV without taking them over
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "Audio file (Selvane)"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\selvane.exe,0"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\selvane.exe" "%1"'
  WriteRegStr HKCU "Software\Classes\.mp3\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "Software\Classes\.wav\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "Software\Classes\Applications\selvane.exe" "FriendlyAppName" "${APP}"
  WriteRegStr HKCU "Software\Classes\Applications\selvane.exe\SupportedTypes" ".mp3" ""
  WriteRegStr HKCU "Software\Classes\Applications\selvane.exe\SupportedTypes" ".wav" ""
  WriteRegStr HKCU "Software\Classes\Applications\selvane.exe\shell\open\command" "" '"$INSTDIR\selvane.exe" "%1"'

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${VENDOR}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\selvane.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP}\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP}\${APP} guide.lnk"
  Delete "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk"
  RMDir "$SMPROGRAMS\${APP}"
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  DeleteRegValue HKCU "Software\Classes\.mp3\OpenWithProgids" "${PROGID}"
  DeleteRegValue HKCU "Software\Classes\.wav\OpenWithProgids" "${PROGID}"
  DeleteRegKey HKCU "Software\Classes\Applications\selvane.exe"
  DeleteRegKey HKCU "${UNINST_KEY}"
  DeleteRegKey HKCU "Software\${VENDOR}\${APP}\Install"
  ; Only what the installer put there: the folder may have been one the user
  ; keeps other things in. The settings (Software\Velkorin\Selvane) and the
  ; recordings stay.
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\selvane.exe"
  Delete "$INSTDIR\selvane-analyze.exe"
  Delete "$INSTDIR\qt.conf"
  Delete "$INSTDIR\COPYING.txt"
  RMDir /r "$INSTDIR\plugins"
  RMDir /r "$INSTDIR\translations"
  RMDir /r "$INSTDIR\doc"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
