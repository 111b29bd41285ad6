#!/usr/bin/env bash
# What a software centre reads about the program: the AppStream metainfo the
# build configured passes appstreamcli validate --no-net, the desktop entry
# passes desktop-file-validate, and the two agree with each other and with
# the project (the entry it launches, the icon, the version, the
# screenshots, which are the ones in docs/).
#
#   metainfo.sh SOURCE_DIR BUILD_DIR
#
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

for tool in appstreamcli desktop-file-validate; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done

metainfo=("$build"/resources/*.metainfo.xml)
[ "${#metainfo[@]}" -eq 1 ] && [ -s "${metainfo[0]}" ] || fail "the build configured no single metainfo: ${metainfo[*]}"
metainfo=${metainfo[0]}
desktop="$src/resources/stampreel.desktop"

out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
echo "$out"
out=$(desktop-file-validate "$desktop" 2>&1)
[ $? -eq 0 ] && [ -z "$out" ] || fail "desktop-file-validate: $out"

field() { sed -n "s|.*<$1[^>]*>\(.*\)</$1>.*|\1|p" "$metainfo"; }

id=$(field id)
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "the file is not named after its id $id"
launchable=$(field launchable)
[ "$launchable" = "$(basename "$desktop")" ] || fail "it launches $launchable, the entry is $(basename "$desktop")"
icon=$(field icon)
[ "$icon" = "$(sed -n 's/^Icon=//p' "$desktop")" ] || fail "icon $icon is not the desktop entry's"
[ -s "$src/resources/icons/$icon.svg" ] || fail "no resources/icons/$icon.svg for the icon $icon"

version=$(sed -n 's/^project(Stampreel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\"" "$metainfo" ||
    fail "the newest release is not $version with a date"
grep -q '<content_rating type="oars-1.1">' "$metainfo" || fail "no content rating"
grep -q '<project_license>MIT</project_license>' "$metainfo" && grep -q 'MIT License\|Permission is hereby granted' "$src/license.txt" ||
    fail "the project licence does not match license.txt"

# Each screenshot is one of docs/, at the size it has there.
shots=$(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">[^<]*/\([^/<]*\)</image>.*|\3 \1 \2|p' "$metainfo")
[ -n "$shots" ] || fail "no screenshots"
while read -r name width height; do
    png="$src/docs/$name"
    [ -s "$png" ] || fail "screenshot $name is not in docs/"
    size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$size" = "$width $height" ] || fail "screenshot $name is $size, the metainfo says $width $height"
done <<<"$shots"

echo "metainfo $id and the desktop entry are valid and agree"
