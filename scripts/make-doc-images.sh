#!/usr/bin/env bash
# Makes the README's and the docs' pictures with today's tools, from the
# shipped configuration and script:
#   timeline          docs/images/timeline.png: trovik-timeline of the cell's
#                     event log of a recorded run
#   trace-timeline    docs/images/trace-timeline.png: trovik-trace timeline of
#                     the panel's trace of the same run
#   study-pallets     docs/images/study-pallets.{svg,png}: the README's study
#   study-buffer      docs/images/study-buffer.{svg,png}: docs/study.md's study
# The run is the panel's own code on the simulated cell in virtual time
# (record_doc_run): 30 parts of the shipped mix, an Ei outage in a macro and
# one in a sweep answered Retry, ended at the cycle's Ei prompt with Cancel.
# The same files give the same pictures. The screenshots of the panel and the
# live view (panel-*.png, cellview.png) are not made here.
#
# Usage: scripts/make-doc-images.sh [NAME...]   (default: all of them)
#   BUILD_DIR   build tree to use (default build/default, configured and
#               built as needed)
set -euo pipefail
cd "$(dirname "$0")/.."

all=(timeline trace-timeline study-pallets study-buffer)
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${all[@]}")
for name in "${wanted[@]}"; do
  case " ${all[*]} " in
    *" $name "*) ;;
    *)
      echo "make-doc-images.sh: unknown picture '$name' (one of: ${all[*]})" >&2
      exit 2
      ;;
  esac
done
want() { case " ${wanted[*]} " in *" $1 "*) return 0 ;; esac; return 1; }

build=${BUILD_DIR:-build/default}
if [ "$build" = build/default ]; then
  cmake --preset default >/dev/null
else
  cmake --preset default -B "$build" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target record_doc_run cellsim trovik-timeline trovik-trace \
  trovik-study >/dev/null
bin=$(cd "$build/bin" && pwd)
images=$(pwd)/docs/images
work=$(mktemp -d /tmp/trovik_doc_images_XXXXXX)
trap 'rm -rf "$work"' EXIT

png() { rsvg-convert --background-color=white "$1" -o "$2"; }

if want timeline || want trace-timeline; then
  # The shipped files, cut to 30 parts, with the event log on and no live view.
  mkdir "$work/cell"
  cp cellsim/data/tarefa3.klv "$work/cell/"
  sed -e 's/^count = 200$/count = 30/' \
    -e 's/^# events = cellsim-events.jsonl .*/events = events.jsonl/' \
    -e 's/^publish = on .*/publish = off/' \
    cellsim/data/config_6an.klc >"$work/cell/config_6an.klc"
  for edit in 'count = 30' 'events = events.jsonl' 'publish = off'; do
    grep -qx "$edit" "$work/cell/config_6an.klc" || {
      echo "make-doc-images.sh: cellsim/data/config_6an.klc: no line to make '$edit'" >&2
      exit 1
    }
  done
  TROVIK_CELLSIM_VIEW=off "$bin/record_doc_run" "$work/cell" "$work/traces" >/dev/null
  if want timeline; then
    "$bin/trovik-timeline" "$work/cell/events.jsonl" "$work/timeline.svg"
    png "$work/timeline.svg" "$images/timeline.png"
    echo "docs/images/timeline.png"
  fi
  if want trace-timeline; then
    "$bin/trovik-trace" timeline "$work/traces" -o "$work/trace-timeline.svg"
    png "$work/trace-timeline.svg" "$images/trace-timeline.png"
    echo "docs/images/trace-timeline.png"
  fi
fi

# The studies with the commands the docs show.
if want study-pallets; then
  "$bin/trovik-study" --vary pallet_capacity=4,8,16,32 --vary buffer=2,8 --seeds 5 --hours 8 \
    --svg "$images/study-pallets.svg" >/dev/null
  png "$images/study-pallets.svg" "$images/study-pallets.png"
  echo "docs/images/study-pallets.png"
fi
if want study-buffer; then
  "$bin/trovik-study" --vary buffer=0,1,2,4,6,8,12 --seeds 5 --hours 8 \
    --svg "$images/study-buffer.svg" >/dev/null
  png "$images/study-buffer.svg" "$images/study-buffer.png"
  echo "docs/images/study-buffer.png"
fi
