#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain: one compiler for the program, its tests and the game module
  clang-19 lld-19 libc++-19-dev libc++abi-19-dev llvm-19
  # the fuzzer runtime (the ROM readers' fuzz target)
  libclang-rt-19-dev
  # scripts/lint.sh (not run by CI)
  clang-format-19 clang-tidy-19
  cmake ninja-build googletest
  # libraries
  libstb-dev libboost-context-dev
  # LLVM's unwinder, by which the watchdog walks the held emulation thread's stack
  libunwind-19-dev
  # the game program's message boxes
  libsdl2-dev
  # the overlay and the installer window (Dear ImGui), their font and HarborSetup's splash text
  libimgui-dev fonts-dejavu-core
  # window tests: a display of their own, window lookups and keys, screenshots to PNG
  xvfb xauth xdotool x11-utils imagemagick
  # HarborSetup: the MSZip cabinet of its payload
  libgcab-dev gcab
  # Vulkan: the headers, volk (which opens the loader at run time), the loader, the shader
  # compiler; Mesa's CPU driver lavapipe and the validation layer for the GPU tests (no GPU
  # and no display needed); vulkaninfo to look at a machine's devices
  libvulkan-dev libvulkan-volk-dev libvulkan1 glslc mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  # the reference CPU of the instruction-test harness
  libunicorn-dev
  # the fixture cartridge
  gcc-arm-none-eabi binutils-arm-none-eabi
  # tools the tests and benchmarks compare against
  coreutils
  # the game window's tests: keys and titles (xdotool), message boxes found in the window tree (xwininfo)
  xdotool x11-utils
  # the window tests: an X server of their own (xvfb-run needs xauth, which xvfb only
  # recommends) and xwd, which dumps a window as the X server holds it
  xvfb xauth x11-apps
  # SDL's X11 message boxes draw with the X server's core fonts; without them no box opens
  xfonts-base
  # the window tests' full screen: a window manager grants it (SDL2 on X asks one for it)
  openbox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
