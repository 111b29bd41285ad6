#!/usr/bin/env bash
# The Debian package, made as a release is made (a Release build of the two
# executables, then cpack -G DEB), unpacked with dpkg -x into a scratch root
# and tried there: the files where cmake --install puts them, the links in
# bin, the declared dependencies, a real one-clip batch run by the unpacked
# stampreel-batch, and lintian's judgement of the package: no error and no
# warning.
#
#   deb_package.sh SOURCE_DIR BUILD_DIR
#
# BUILD_DIR is kept between runs, so that only what changed is built again.
# Exit status: 0 passed, 77 skipped (the reason is printed), other failed.
set -uo pipefail

src=$1
build=$2
SKIP=77

skip() {
    echo "SKIPPED: $*"
    exit "$SKIP"
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

for tool in cpack dpkg-deb dpkg-shlibdeps ffmpeg ffprobe lintian; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done

started=${EPOCHREALTIME/./}
ms_since() {
    local now=${EPOCHREALTIME/./}
    echo $(((now - $1) / 1000))
}

# Only the two executables are built: the tests, benchmarks and tools stay
# out, and cpack must not build "all" before packaging.
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DSTAMPREEL_TESTS=OFF -DSTAMPREEL_BENCH=OFF -DSTAMPREEL_SANITIZE=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; fail "cmake could not configure the Release build"; }
nice cmake --build "$build" --target stampreel stampreel-batch >"$build.build.log" 2>&1 ||
    { tail -n 40 "$build.build.log" >&2; fail "the Release build failed"; }
echo "Release build ready in $(ms_since "$started") ms"

rm -rf "$build/deb"
(cd "$build" && cpack -G DEB -B "$build/deb") >"$build.cpack.log" 2>&1 ||
    { cat "$build.cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$build"/deb/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "made $(basename "$deb")"

scratch=$(mktemp -d /tmp/stampreel-deb.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
dpkg -x "$deb" "$root" || fail "dpkg -x could not unpack $deb"

for f in usr/libexec/stampreel/stampreel usr/libexec/stampreel/stampreel-batch \
    usr/libexec/stampreel/stampreel-reader; do
    [ -f "$root/$f" ] && [ -x "$root/$f" ] || fail "$f is missing or not executable"
done
for f in usr/libexec/stampreel/Font.ttf usr/libexec/stampreel/license.txt \
    usr/share/applications/stampreel.desktop usr/share/icons/hicolor/scalable/apps/stampreel.svg \
    usr/share/metainfo/example.zomtrix.stampreel.metainfo.xml \
    usr/share/man/man1/stampreel.1.gz usr/share/man/man1/stampreel-batch.1.gz \
    usr/share/bash-completion/completions/stampreel-batch \
    usr/share/doc/stampreel/copyright usr/share/doc/stampreel/changelog.gz; do
    [ -s "$root/$f" ] || fail "$f is missing"
done
for page in stampreel stampreel-batch; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | cmp -s - "$src/resources/man/$page.1" ||
        fail "the packaged $page.1.gz is not resources/man/$page.1"
done
cmp -s "$root/usr/libexec/stampreel/license.txt" "$src/license.txt" || fail "license.txt differs"
for program in stampreel stampreel-batch; do
    link=$(readlink "$root/usr/bin/$program") || fail "usr/bin/$program is not a link"
    [ "$link" = "../libexec/stampreel/$program" ] || fail "usr/bin/$program points to $link"
done
missing=$(ldd "$root/usr/libexec/stampreel/stampreel" "$root/usr/libexec/stampreel/stampreel-batch" \
    "$root/usr/libexec/stampreel/stampreel-reader" | grep 'not found')
[ -z "$missing" ] || fail "libraries not found: $missing"
linked=$(ldd "$root/usr/libexec/stampreel/stampreel-batch")
if grep -q 'libasan\|libubsan' <<<"$linked"; then
    fail "the packaged stampreel-batch is a sanitizer build"
fi

# The dependencies, as dpkg would read them.
depends=$(dpkg-deb -f "$deb" Depends) || fail "dpkg-deb could not read the control file"
info=$(dpkg-deb -I "$deb")
grep -q '^ Depends: ' <<<"$info" || fail "dpkg-deb -I names no Depends"
# One package name a line, the version constraints dropped.
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for want in ffmpeg libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libcurl4 libpcre2-16-0 \
    qt6-qpa-plugins libqt6svg6 fonts-dejavu-core libc6 libstdc++6 libavformat59 libavcodec59 libavutil57; do
    grep -qxF "$want" <<<"$names" || fail "Depends lacks $want: $depends"
done
echo "Depends: $depends"
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qw qt6-wayland <<<"$recommends" || fail "Recommends lacks qt6-wayland: $recommends"

# lintian, as a Debian maintainer would run it: no error and no warning.
# What it still notes at its "info" level is printed; each is known:
# license.txt and Font.ttf lie beside the program on purpose (the about
# window opens the one, the encoder is given the other by its file name),
# and the hardening notes (bind-now, fortified functions) and the .comment
# section come from building with CMake's Release flags rather than Debian's.
lint=$(lintian --display-info --tag-display-limit 0 "$deb" 2>&1)
lintian_status=$?
lint=$(grep -v 'running with root privileges' <<<"$lint")
echo "$lint"
complaints=$(grep '^[EW]: ' <<<"$lint")
[ -z "$complaints" ] || fail "lintian found errors or warnings: $complaints"
[ "$lintian_status" -eq 0 ] || fail "lintian exited with $lintian_status"

version=$("$root/usr/bin/stampreel-batch" --version) || fail "stampreel-batch --version failed"
# The version block read back from the packaged executable: at least the
# project's major and minor version (trailing zeros may be left out).
want_version=$(sed -n 's/^project(Stampreel VERSION \([0-9]*\.[0-9]*\).*/\1/p' "$src/CMakeLists.txt")
[[ "$version" == "Stampreel $want_version"* ]] ||
    fail "stampreel-batch --version said: $version (want Stampreel $want_version)"
echo "$version"

ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=10:d=1 -f lavfi -i sine=d=1 -shortest \
    "file:$scratch/clip.mp4" </dev/null || fail "ffmpeg could not make a clip"
out=$("$root/usr/bin/stampreel-batch" --text "packaged" --dest "$scratch/out" "$scratch/clip.mp4")
rc=$?
[ "$rc" -eq 0 ] || fail "the packaged stampreel-batch exited with $rc: $out"
[ "$out" = "OK	$scratch/clip.mp4	$scratch/out/clip.mp4" ] || fail "unexpected report: $out"
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "file:$scratch/out/clip.mp4" </dev/null)
grep -qx video <<<"$streams" || fail "the output is not a video"
# The packaged reader reads the same output back.
answer=$(printf 'check %s 1\n' "$scratch/out/clip.mp4" | "$root/usr/libexec/stampreel/stampreel-reader")
[[ "$answer" == '{"verdict":"ok"'* ]] || fail "the packaged stampreel-reader answered: $answer"
json=$("$root/usr/bin/stampreel-batch" --json --quiet --text "packaged" --dest "$scratch/out" "$scratch/clip.mp4") ||
    fail "the packaged stampreel-batch --json failed: $json"
if command -v jq >/dev/null; then
    jq -e --arg out "$scratch/out/clip (2).mp4" '.status == "OK" and .output == $out' <<<"$json" >/dev/null ||
        fail "unexpected JSON report: $json"
fi
echo "package test passed in $(ms_since "$started") ms"
