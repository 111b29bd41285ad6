#!/usr/bin/env bash
# The manual pages and the bash completion against the program itself: each
# page renders with man -l without a warning; every option that
# stampreel-batch --help lists is in its page and is offered by the
# completion; the completion offers exactly the formats, corners and encoders
# that the program accepts (as its usage errors list them); and it completes
# files and folders where they belong.
#
#   man_completion.sh SOURCE_DIR STAMPREEL_BATCH
#
# Exit status: 0 passed, 77 skipped (the reason is printed), other failed.
set -uo pipefail

src=$1
batch=$2
SKIP=77

skip() {
    echo "SKIPPED: $*"
    exit "$SKIP"
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

command -v man >/dev/null || skip "man is not installed (scripts/install-deps installs man-db)"
completions=/usr/share/bash-completion/bash_completion
[ -r "$completions" ] || skip "bash-completion is not installed (scripts/install-deps installs it)"

scratch=$(mktemp -d /tmp/stampreel-man.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# Rendered as a terminal of 80 columns shows it; --warnings turns on groff's
# warnings, which go to standard error with man's own complaints.
for page in stampreel.1 stampreel-batch.1; do
    file="$src/resources/man/$page"
    [ -s "$file" ] || fail "$file is missing"
    MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$file" >"$scratch/$page.txt" 2>"$scratch/$page.err" ||
        fail "man -l $page failed: $(cat "$scratch/$page.err")"
    [ ! -s "$scratch/$page.err" ] || fail "man -l $page warned: $(cat "$scratch/$page.err")"
    grep -q '^NAME' "$scratch/$page.txt" || fail "$page renders without a NAME section"
done

help=$("$batch" --help) || fail "stampreel-batch --help failed"
# The long names at the start of --help's option lines.
options=$(sed -n 's/^ \+\(-[a-zA-Z], \)\?\(--[a-z][a-z-]*\).*/\2/p' <<<"$help" | sort -u)
[ "$(wc -l <<<"$options")" -ge 15 ] || fail "too few options read from --help: $options"

# In the page, each option heads a paragraph of its own ("--jobs N", "-h, --help").
page="$scratch/stampreel-batch.1.txt"
for option in $options; do
    grep -qE "^ {7}(-[a-zA-Z], )?$option( [A-Z/]+)?( |\$)" "$page" || fail "stampreel-batch(1) does not describe $option"
done

# What the completion offers for a command line that ends with the cursor
# at its end: one candidate a line.
complete_line() {
    local line=$1
    (
        cd "$scratch/files" || exit 1
        # shellcheck disable=SC1090
        source "$completions"
        # shellcheck disable=SC1091
        source "$src/resources/completion/stampreel-batch"
        COMP_LINE=$line
        COMP_POINT=${#line}
        read -r -a COMP_WORDS <<<"$line"
        [[ $line == *' ' ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _stampreel_batch stampreel-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf '%s\n' "${COMPREPLY[@]}"
    ) | sort -u
}
mkdir -p "$scratch/files/clips" "$scratch/files/cuts"
touch "$scratch/files/clip.mp4" "$scratch/files/font.ttf"

offered=$(complete_line "stampreel-batch --")
for option in $options; do
    grep -qxF -- "$option" <<<"$offered" || fail "the completion does not offer $option (it offers: $offered)"
done
for option in $offered; do
    grep -qxF -- "$option" <<<"$options" || fail "the completion offers $option, which --help does not list"
done

# The values the program accepts, from its own usage error for a wrong one:
# "--format is one of mp4, mkv, ...: x" or "--encoder is mpeg4 or openh264: x".
accepted() {
    local said
    said=$("$batch" "$1" not-a-value 2>&1 >/dev/null)
    sed -n "s/^stampreel-batch: $1 is \(one of \)\?\(.*\): not-a-value\$/\2/p" <<<"$said" |
        sed 's/, /\n/g; s/ or /\n/g' | sort -u
}
for option in --format --corner --image-corner --encoder; do
    want=$(accepted "$option")
    [ -n "$want" ] || fail "could not read the values of $option from the program's usage error"
    got=$(complete_line "stampreel-batch $option ")
    [ "$got" = "$want" ] || fail "the completion of $option offers [$(echo $got)], the program takes [$(echo $want)]"
done

# Files and folders after the options and for file options; folders alone
# for --dest; nothing for a free text.
[ "$(complete_line "stampreel-batch --text x c")" = "$(printf 'clip.mp4\nclips\ncuts')" ] ||
    fail "videos are not completed: $(complete_line "stampreel-batch --text x c")"
[ "$(complete_line "stampreel-batch --dest c")" = "$(printf 'clips\ncuts')" ] ||
    fail "--dest is not completed with folders alone: $(complete_line "stampreel-batch --dest c")"
[ "$(complete_line "stampreel-batch -- --")" = "" ] || fail "after -- an option is still offered"
[ "$(complete_line "stampreel-batch --font f")" = "font.ttf" ] ||
    fail "--font is not completed with the font: $(complete_line "stampreel-batch --font f")"
[ -z "$(complete_line "stampreel-batch --text ")" ] || fail "--text is completed with something"

echo "man pages and completion agree with stampreel-batch --help ($(echo $options | wc -w) options)"
