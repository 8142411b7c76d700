# Shared by scripts/wine-env, scripts/wine-run, scripts/bootstrap-win32,
# scripts/test and tests/CMakeLists.txt (sourced, not run): the Wine loader,
# server and prefix of each Windows architecture.
#
#   win32: /usr/lib/wine/wine,   /usr/lib/wine/wineserver32,
#          ${CVCA_WINEPREFIX:-$HOME/.cache/cvca/wineprefix}
#   win64: /usr/lib/wine/wine64, /usr/lib/wine/wineserver64,
#          ${CVCA_WINEPREFIX64:-$HOME/.cache/cvca/wineprefix64}
#
# The loaders are called by their paths: /usr/bin/wine starts the 32-bit one
# whenever wine32 is installed, whatever the program.
#
# Where this machine runs no i386 program (scripts/i386-check), 32-bit Wine
# runs under qemu-i386's user-mode emulation instead: the loader is then the
# "wine" script of the emulation kit that scripts/bootstrap-win32 builds in
# ${CVCA_WINE32_EMU:-$HOME/.cache/cvca/wine32-emu}/current/lib/wine (see
# scripts/wine32-emu/preload.c), and the server the native 64-bit one, which
# serves 32-bit clients too.
# CVCA_WINE32_MODE=native|emulated sets the way instead of the check (so
# emulation can be tried on a machine that runs i386 programs); once decided
# it is exported, so that the programs this shell starts do not ask again.

# cvca_wine32_emu_dir: prints the folder of the emulation kit.
cvca_wine32_emu_dir() {
  printf '%s\n' "${CVCA_WINE32_EMU:-$HOME/.cache/cvca/wine32-emu}"
}

# cvca_wine32_decide: sets and exports CVCA_WINE32_MODE (native or emulated).
cvca_wine32_decide() {
  case ${CVCA_WINE32_MODE:-} in
    native|emulated) ;;
    "")
      if "$(dirname "${BASH_SOURCE[0]}")/i386-check" --quiet; then
        CVCA_WINE32_MODE=native
      else
        CVCA_WINE32_MODE=emulated
      fi
      ;;
    *)
      echo "wine: CVCA_WINE32_MODE must be native or emulated, not '$CVCA_WINE32_MODE'" >&2
      return 2
      ;;
  esac
  export CVCA_WINE32_MODE
}

# cvca_wine_select ARCH: sets CVCA_WINE_LOADER and CVCA_WINE_SERVER and
# exports WINEARCH and WINEPREFIX for win32 or win64.
cvca_wine_select() {
  case $1 in
    win32)
      cvca_wine32_decide || return 2
      if [[ $CVCA_WINE32_MODE == native ]]; then
        CVCA_WINE_LOADER=/usr/lib/wine/wine
        CVCA_WINE_SERVER=/usr/lib/wine/wineserver32
      else
        CVCA_WINE_LOADER=$(cvca_wine32_emu_dir)/current/lib/wine/wine
        CVCA_WINE_SERVER=$(cvca_wine32_emu_dir)/current/lib/wine/wineserver
      fi
      export WINEPREFIX=${CVCA_WINEPREFIX:-$HOME/.cache/cvca/wineprefix}
      ;;
    win64)
      CVCA_WINE_LOADER=/usr/lib/wine/wine64
      CVCA_WINE_SERVER=/usr/lib/wine/wineserver64
      export WINEPREFIX=${CVCA_WINEPREFIX64:-$HOME/.cache/cvca/wineprefix64}
      ;;
    *)
      echo "wine: unknown architecture '$1' (win32 or win64)" >&2
      return 2
      ;;
  esac
  export WINEARCH=$1
  export WINEDEBUG=${WINEDEBUG:--all}
  # Wine's own server and helper programs follow the loader given here.
  export WINELOADER=$CVCA_WINE_LOADER
  export WINESERVER=$CVCA_WINE_SERVER
}

# cvca_wine_arch_of FILE: prints win32 or win64 after the machine field of a
# PE file's header (0x14c i386, 0x8664 x86-64).
cvca_wine_arch_of() {
  local pe machine
  pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [[ $pe =~ ^[0-9]+$ ]] || { echo "wine: $1 is not a Windows program" >&2; return 2; }
  machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
  case $machine in
    014c) echo win32 ;;
    8664) echo win64 ;;
    *) echo "wine: $1: unknown machine type '$machine'" >&2; return 2 ;;
  esac
}
