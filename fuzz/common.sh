# What the fuzz scripts share: the options each target runs with, and the symbolizer.

# Options of one target beyond the common ones.
fuzz_options_for() {
  case "$1" in
    # A log line is cut at 4096 characters, up to 16 KiB of UTF-8: inputs
    # must be able to grow past that.
    encoder_output) echo "-max_len=24000" ;;
    # Qt keeps every settings file it has read in a cache of its own, so
    # every input leaves memory behind it on purpose; the check for leaks
    # after each input would cost more than the input itself.
    settings_file) echo "-detect_leaks=0" ;;
    *) echo "" ;;
  esac
}

# The options every run takes: a hang of 10 s or 2 GB of memory is a finding.
FUZZ_COMMON_OPTIONS=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

# Readable stacks in reports: llvm-14 installs the symbolizer under a
# versioned name only.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
