# Shared helpers for the project scripts (sourced, not run).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${QUENARI_BUILD_DIR:-$ROOT/build}"

# Debian packages the build, the tests and the app need.
APT_PACKAGES=(
  g++ cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libayatana-appindicator3-dev libnotify-dev
  libx11-dev libxtst-dev libxfixes-dev libxcb1-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxcb-xkb-dev
  at-spi2-core python3-xlib python3-gi gir1.2-gtk-3.0 libasio-dev libcurl4-openssl-dev libssl-dev libarchive-dev
  libarchive-tools libespeak-ng-dev libpocketsphinx-dev libsphinxbase-dev
  libbrotli-dev nlohmann-json3-dev libspdlog-dev libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 x11-utils xdotool python3 python3-selenium python3-dbus
  espeak-ng libebur128-1 chromium ffmpeg festival festvox-us-slt-hts pocketsphinx pocketsphinx-en-us sphinxtrain pocketsphinx-testdata apertium apertium-eng-spa
  xdg-utils libglib2.0-bin minisign pandoc
  portaudio19-dev libasound2-dev libjack-jackd2-dev libasound2-plugins pulseaudio
)

log() { printf '\033[1;34m==>\033[0m %s\n' "$*"; }
die() { printf '\033[1;31merror:\033[0m %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else die "need root or sudo to run: $*"; fi
}

missing_apt_packages() {
  local pkg missing=()
  for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  printf '%s\n' "${missing[@]}"
}

install_system_packages() {
  local missing
  mapfile -t missing < <(missing_apt_packages)
  if [ "${#missing[@]}" -eq 0 ] || [ -z "${missing[0]}" ]; then return 0; fi
  log "Installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

ensure_node() {
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    log "Installing Node.js from Debian"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nodejs npm
  fi
  local version major minor
  version="$(node --version | sed 's/^v//')"
  major="${version%%.*}"; minor="$(echo "$version" | cut -d. -f2)"
  if [ "$major" -lt 20 ] || { [ "$major" -eq 20 ] && [ "$minor" -lt 19 ]; }; then
    die "Node.js 20.19 or newer is needed for the interface build (found $version)"
  fi
}

install_ui_packages() {
  local ui="$ROOT/ui"
  if [ -f "$ui/node_modules/.package-lock.json" ] && [ "$ui/node_modules/.package-lock.json" -nt "$ui/package-lock.json" ]; then
    return 0
  fi
  log "Installing interface packages (npm ci)"
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$ui/node_modules/.package-lock.json"
}

setup_all() {
  install_system_packages
  ensure_node
  install_ui_packages
}

build_all() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    log "Configuring the host build in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  log "Building"
  cmake --build "$BUILD_DIR"
}

# Runs a command on the display, or under a private X server and session bus when there is none.
# Benchmarks build first, so they measure the code as it stands; `--no-build` (anywhere among the arguments)
# measures the build already in $BUILD_DIR, or the builds named with --binary, as they are. Leaves the other
# arguments in BENCH_ARGS.
BENCH_ARGS=()
bench_build_unless_told() {
  local build=1 arg
  BENCH_ARGS=()
  for arg in "$@"; do
    if [ "$arg" = "--no-build" ]; then build=0; else BENCH_ARGS+=("$arg"); fi
  done
  if [ "$build" = 1 ]; then build_all >/dev/null; fi
}

run_in_display() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$@"
  else
    "$@"
  fi
}

# The data root the app uses (keep in step with the host's resolution).
default_data_root() {
  if [ -n "${QUENARI_DATA_ROOT:-}" ]; then echo "$QUENARI_DATA_ROOT"; return; fi
  local base="${XDG_DATA_HOME:-}"
  [ -n "$base" ] || base="$HOME/.local/share"
  echo "$base/Quenari - Zazud Arori DI"
}
