#!/bin/bash
# Watermarks a whole library with a Slurm job array: array task K of N takes
# share K/N of the videos, so the tasks split the work exactly without talking
# to each other. The script's arguments are stampreel-batch's. Every node must
# see the videos and the destination under the same paths (a shared POSIX
# filesystem such as NFS).
#
#   sbatch stampreel-shards.sbatch --dest /srv/stamped /srv/videos
#   sbatch --array=0-31 stampreel-shards.sbatch --text "My Channel" --format mkv \
#       --dest /srv/stamped /srv/videos/2025 /srv/videos/2026
#
# The array's size is the number of shards: change it with --array on the
# command line, as a plain range from 0. Each task's output file has one
# STATUS<TAB>INPUT<TAB>OUTPUT line per video (add --report FILE for one JSON
# line per video from every task in one file); to redo the videos that
# failed, give those to stampreel-batch alone, without --shard (running a
# share again would make second copies of the videos that were done).
#SBATCH --job-name=stampreel
#SBATCH --array=0-7
#SBATCH --cpus-per-task=2
#SBATCH --output=stampreel-%A_%a.out

set -euo pipefail

# The program on the nodes; set STAMPREEL_BATCH when it is not on PATH.
exec "${STAMPREEL_BATCH:-stampreel-batch}" \
    --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" "$@"
