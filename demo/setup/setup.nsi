; The demo setup program of the Corvane Shield agent: a real installer engine
; that carries cvca.dll, unpacks it to its plug-in folder and calls the custom
; actions through the System plug-in (cdecl, "?c"), in an installer's order.
;
;   makensis -DCVCA_DLL=$PWD/build-win64/bin/cvca.dll -DOUTFILE=$PWD/setup.exe demo/setup/setup.nsi
;
; makensis works in this script's folder: relative paths in the defines are
; taken from there. Defines:
;   CVCA_DLL     the library to carry (required)
;   OUTFILE      the setup program to write (default setup.exe in this folder)
;   ARCH         the engine's stub: amd64-unicode (default, for the x86_64 DLL)
;                or x86-unicode (for the i686 DLL)
;   CVCA_TREE    the folder whose Corvane\Shield and Corvane\policy.xml,
;                local.xml the installer lays down (default demo/tree, whose
;                signed documents name the endpoint http://127.0.0.1:8080/)
;   INSTALL_DIR  the default install directory; "/D=DIR" on the command line
;                (last, unquoted) overrides it
;
; The publisher appends the affiliate and blob records to the built program
; with cvca-inject; the engine's integrity check covers only its own data and
; accepts the bytes after it. The install directory is Corvane\Shield:
; global.xml there, policy.xml and local.xml in its parent. The install log
; "corvex_install.log" is opened in the current directory of the first call:
; the install directory, which SetOutPath makes current and the configuration
; actions make current again.

!ifndef CVCA_DLL
  !error "define CVCA_DLL: makensis -DCVCA_DLL=path\to\cvca.dll setup.nsi"
!endif
!ifndef ARCH
  !define ARCH amd64-unicode
!endif
!ifndef OUTFILE
  !define OUTFILE "setup.exe"
!endif
!ifndef CVCA_TREE
  !define CVCA_TREE "..\tree"
!endif
!ifndef INSTALL_DIR
  !if "${ARCH}" == "amd64-unicode"
    !define INSTALL_DIR "$PROGRAMFILES64\Corvane\Shield"
  !else
    !define INSTALL_DIR "$PROGRAMFILES\Corvane\Shield"
  !endif
!endif

Unicode true
Target ${ARCH}
Name "Corvane Shield (demo)"
OutFile "${OUTFILE}"
InstallDir "${INSTALL_DIR}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

!include "FileFunc.nsh"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; One custom action: $0 gets its result ("error" when the engine could not
; call it), which goes to the install log and the details list.
!macro CvcaAction NAME PARAMETERS
  System::Call `$PLUGINSDIR\cvca.dll::${NAME}(${PARAMETERS}) i .r0 ?c`
  !insertmacro CvcaReport "${NAME} returned $0"
!macroend

!macro CvcaReport TEXT
  System::Call '$PLUGINSDIR\cvca.dll::caLogMessageW(w "setup: ${TEXT}") i ?c'
  DetailPrint "${TEXT}"
!macroend

; The last call unloads the library, so the plug-in folder can go.
!macro CvcaDone TEXT
  System::Call '$PLUGINSDIR\cvca.dll::caLogMessageW(w "setup: ${TEXT}") i ?u?c'
  DetailPrint "${TEXT}"
!macroend

!macro CvcaUnpack
  InitPluginsDir
  File "/oname=$PLUGINSDIR\cvca.dll" "${CVCA_DLL}"
!macroend

Section "Corvane Shield" SecShield
  SectionIn RO
  ; The program files, and the documents of the configuration store.
  SetOutPath "$INSTDIR"
  File /r "${CVCA_TREE}\Corvane\Shield\*"
  ${GetParent} "$INSTDIR" $R0
  SetOutPath "$R0"
  File "${CVCA_TREE}\Corvane\policy.xml"
  ; The user's settings of an earlier install stay.
  SetOverwrite off
  File "${CVCA_TREE}\Corvane\local.xml"
  SetOverwrite on
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  !insertmacro CvcaUnpack
  System::Call '$PLUGINSDIR\cvca.dll::caLogMessageW(w "Corvane Shield setup: install into $INSTDIR") i .r0 ?c'
  !insertmacro CvcaReport "caLogMessageW returned $0"

  ; The publisher's records at the end of this very program.
  !insertmacro CvcaAction caExtractAffiliateW "w .r2, i ${NSIS_MAX_STRLEN}"
  !insertmacro CvcaReport "affiliate [$2]"
  !insertmacro CvcaAction caExtractBlob "w '$INSTDIR\blob.bin'"

  ; A fresh install: no previous install directory ("p 0", a null pointer;
  ; "w n" would pass an empty string), cloud upload off; the affiliate comes
  ; back upper-cased ("w r2r2": in and out).
  !insertmacro CvcaAction caSetConfigW "w '$INSTDIR', p 0, w '0', w r2r2"
  !insertmacro CvcaReport "affiliate stored [$2]"

  ; Install type 7: the event goes to the endpoint global.xml names.
  !insertmacro CvcaAction caPublishInstallStartEvent "w '$INSTDIR\global.xml', i 7"
  !insertmacro CvcaDone "install finished"
SectionEnd

Section "Uninstall"
  ; The log of the install goes on in the install directory.
  SetOutPath "$INSTDIR"
  !insertmacro CvcaUnpack
  System::Call '$PLUGINSDIR\cvca.dll::caLogMessageW(w "Corvane Shield setup: uninstall from $INSTDIR") i .r0 ?c'
  !insertmacro CvcaReport "caLogMessageW returned $0"
  !insertmacro CvcaAction caPublishUninstallStartEvent "w '$INSTDIR'"
  ; The personal data leaves local.xml; the settings stay for a later install.
  !insertmacro CvcaAction caCleanUpConfig "w '$INSTDIR'"
  !insertmacro CvcaDone "uninstall finished"

  ; The program files; the install log, local.xml and policy.xml stay.
  Delete "$INSTDIR\global.xml"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\blob.bin"
  Delete "$INSTDIR\uninstall.exe"
SectionEnd
