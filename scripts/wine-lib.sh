# shellcheck shell=bash
# Shared by scripts/wine-env, scripts/wine-run, scripts/build-windows-libs,
# scripts/bootstrap, scripts/test, tests/CMakeLists.txt and
# tests/setup_program/run_setup_test.py (sourced, not run): the Wine loader,
# server and prefix of each Windows architecture, as scripts/wine-facts.env
# gives them; the one reader of that file.
#
# Where this machine runs no i386 program (scripts/i386-check), 32-bit Wine
# runs under qemu-i386's user-mode emulation instead: the loader is then the
# "wine" script of the emulation kit that scripts/build-windows-libs builds
# (see scripts/wine32-emu/preload.c), and the server the native 64-bit one,
# which serves 32-bit clients too.
# CVCA_WINE32_MODE=native|emulated sets the way instead of the check (so
# emulation can be tried on a machine that runs i386 programs); once decided
# it is exported, so that the programs this shell starts do not ask again.

# cvca_wine_facts_read FILE: reads FILE (the format is described at the top
# of scripts/wine-facts.env) into the associative array CVCA_WINE_FACTS,
# a leading "~/" of a value made $HOME/. Returns 2, with the line on standard
# error, for a line that is not KEY=VALUE, a key given twice or a file that
# cannot be read.
cvca_wine_facts_read() {
  local file=$1 line key value number=0 pattern=$'^([A-Z][A-Z0-9_]*)=([^;\r]*)$'
  declare -gA CVCA_WINE_FACTS=()
  CVCA_WINE_FACTS=()
  if [[ ! -f $file || ! -r $file ]]; then
    echo "wine: cannot read the Wine facts $file" >&2
    return 2
  fi
  while IFS= read -r line || [[ -n $line ]]; do
    number=$((number + 1))
    [[ -z $line || $line == '#'* ]] && continue
    if [[ ! $line =~ $pattern ]]; then
      echo "wine: $file:$number: not KEY=VALUE (or a ';' or carriage return in the value): $line" >&2
      return 2
    fi
    key=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
    if [[ -n ${CVCA_WINE_FACTS[$key]+set} ]]; then
      echo "wine: $file:$number: $key given twice" >&2
      return 2
    fi
    # shellcheck disable=SC2088 # a literal "~/", made $HOME/ here
    [[ $value == '~/'* ]] && value=$HOME/${value:2}
    CVCA_WINE_FACTS[$key]=$value
  done <"$file"
}

# cvca_wine_fact KEY: prints one fact; fails for a key the file lacks.
cvca_wine_fact() {
  if [[ -z ${CVCA_WINE_FACTS[$1]+set} ]]; then
    echo "wine: no $1 in the Wine facts" >&2
    return 2
  fi
  printf '%s\n' "${CVCA_WINE_FACTS[$1]}"
}

# cvca_wine_facts_print: every fact as KEY=VALUE, sorted by key.
cvca_wine_facts_print() {
  local key
  for key in "${!CVCA_WINE_FACTS[@]}"; do
    printf '%s=%s\n' "$key" "${CVCA_WINE_FACTS[$key]}"
  done | LC_ALL=C sort
}

# cvca_wine_moved VARIABLE_KEY DEFAULT_KEY: prints the folder the variable
# the fact VARIABLE_KEY names holds, or DEFAULT_KEY's value where that
# variable is unset or empty.
cvca_wine_moved() {
  local variable value
  variable=$(cvca_wine_fact "$1") && value=$(cvca_wine_fact "$2") || return 2
  if [[ ! $variable =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]]; then
    echo "wine: $1 in the Wine facts is no variable name: '$variable'" >&2
    return 2
  fi
  printf '%s\n' "${!variable:-$value}"
}

cvca_wine_facts_read "$(dirname "${BASH_SOURCE[0]}")/wine-facts.env" || return 2

# cvca_wine32_emu_dir: prints the folder of the emulation kit.
cvca_wine32_emu_dir() {
  cvca_wine_moved WIN32_EMU_KIT_VARIABLE WIN32_EMU_KIT_DEFAULT
}

# cvca_wine_prefix_of ARCH: prints the Wine prefix of win32 or win64.
cvca_wine_prefix_of() {
  case $1 in
    win32) cvca_wine_moved WIN32_PREFIX_VARIABLE WIN32_PREFIX_DEFAULT ;;
    win64) cvca_wine_moved WIN64_PREFIX_VARIABLE WIN64_PREFIX_DEFAULT ;;
    *) echo "wine: unknown architecture '$1' (win32 or win64)" >&2; return 2 ;;
  esac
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
  local kit prefix
  case $1 in
    win32)
      cvca_wine32_decide || return 2
      if [[ $CVCA_WINE32_MODE == native ]]; then
        CVCA_WINE_LOADER=${CVCA_WINE_FACTS[WIN32_LOADER]}
        CVCA_WINE_SERVER=${CVCA_WINE_FACTS[WIN32_SERVER]}
      else
        kit=$(cvca_wine32_emu_dir) || return 2
        CVCA_WINE_LOADER=$kit/${CVCA_WINE_FACTS[WIN32_EMU_LOADER]}
        CVCA_WINE_SERVER=$kit/${CVCA_WINE_FACTS[WIN32_EMU_SERVER]}
      fi
      ;;
    win64)
      CVCA_WINE_LOADER=${CVCA_WINE_FACTS[WIN64_LOADER]}
      CVCA_WINE_SERVER=${CVCA_WINE_FACTS[WIN64_SERVER]}
      ;;
    *)
      echo "wine: unknown architecture '$1' (win32 or win64)" >&2
      return 2
      ;;
  esac
  prefix=$(cvca_wine_prefix_of "$1") || return 2
  export WINEPREFIX=$prefix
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
