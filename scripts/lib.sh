# Shared by scripts/run and scripts/test: what the project needs from Debian 12, and how to get it.

BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-svg-dev libgl-dev fonts-dejavu-core)
# What scripts/package needs beside the build: the package tools and the package checker.
PACKAGE_PACKAGES=(dpkg-dev file lintian)
TEST_PACKAGES=(tshark ser2net libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format python3 gpsd)
# What scripts/lint needs beside the build.
LINT_PACKAGES=(clang-tidy)

# Installs whichever of the named packages are missing, updating the package lists once first.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

project_root() {
    cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd
}
