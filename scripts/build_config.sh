# Sourced by example.sh and test.sh (from the top of the source tree): the one configuration of
# build/. Both scripts give CMake the same cache variables, so that whichever runs second finds
# the other's objects up to date (different flags or launcher would rebuild everything) and
# builds only the targets it lacks.
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

configure_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DWAVFLOW_WERROR=ON "${launcher[@]}" \
    >/dev/null
}
