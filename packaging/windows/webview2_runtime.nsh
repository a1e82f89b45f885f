; Whether the Microsoft Edge WebView2 Runtime is installed, as Microsoft documents the check: a client entry
; whose "pv" names a version, per machine (in the 32-bit part of the registry) or else per user. An
; uninstalled per-machine runtime can leave "0.0.0.0" behind while a per-user runtime is installed, so
; that value counts as no entry and the per-user one is read next.

!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

; $0: the installed runtime's version, or empty when there is none.
Function WebView2RuntimeVersion
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  StrCmp $0 "0.0.0.0" 0 +2
  StrCpy $0 ""
  StrCmp $0 "" 0 done
  ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  StrCmp $0 "0.0.0.0" 0 done
  StrCpy $0 ""
done:
FunctionEnd
