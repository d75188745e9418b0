#!/usr/bin/env bash
# Makes the README's and the docs' pictures with today's tools, from the
# shipped configuration and script:
#   timeline          docs/images/timeline.png: trovik-timeline of the cell's
#                     event log of a recorded run
#   trace-timeline    docs/images/trace-timeline.png: trovik-trace timeline of
#                     the panel's trace of the same run
#   study-pallets     docs/images/study-pallets.{svg,png}: the README's study
#   study-buffer      docs/images/study-buffer.{svg,png}: docs/study.md's study
#   panel-cycle       docs/images/panel-cycle.png: the panel in mid-cycle
#   cellview          docs/images/cellview.png: the live view beside it
#   cellview-prompt   docs/images/cellview-prompt.png: the live view while the
#                     panel shows an Ei prompt, which it names
# The run of the timelines is the panel's own code on the simulated cell in
# virtual time (record_doc_run): 30 parts of the shipped mix, an Ei outage in
# a macro and one in a sweep answered Retry, ended at the cycle's Ei prompt
# with Cancel; the same files give the same pictures. The two screenshots
# are of the real panel and live view on a private Xvfb display, the cell at
# time scale 4, taken 12 s into the cycle and, the Ei out from 64 s of
# simulated time, 19 s into it: moments of a real-time run, so each making
# differs a little. The Windows panel's screenshot
# (panel-windows.png) comes from tests/wine/panel_under_wine.sh.
#
# Usage: scripts/make-doc-images.sh [NAME...]   (default: all of them)
#   BUILD_DIR   build tree to use (default build/default, configured and
#               built as needed)
set -euo pipefail
cd "$(dirname "$0")/.."

all=(timeline trace-timeline study-pallets study-buffer panel-cycle cellview cellview-prompt)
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
  trovik-study trovik trovik-view >/dev/null
bin=$(cd "$build/bin" && pwd)
images=$(pwd)/docs/images
work=$(mktemp -d /tmp/trovik_doc_images_XXXXXX)
# The processes this script starts, ended (and waited for) on every way out.
started=()
end_started() {
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  started=()
}
trap 'end_started; rm -rf "$work"' EXIT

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

# The screenshots: the panel and the live view on a display of their own.
if want panel-cycle || want cellview || want cellview-prompt; then
  for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || {
      echo "make-doc-images.sh: $tool is needed for the screenshots (scripts/install-deps.sh)" >&2
      exit 1
    }
  done
  mkdir "$work/cell-rt"
  cp cellsim/data/tarefa3.klv "$work/cell-rt/"
  sed -e 's/^time_scale = 1.0 .*/time_scale = 4.0/' \
    -e 's/^# ei_down = START_MS DURATION_MS .*/ei_down = 64000 60000/' \
    cellsim/data/config_6an.klc >"$work/cell-rt/config_6an.klc"
  for edit in 'time_scale = 4.0' 'ei_down = 64000 60000'; do
    grep -qx "$edit" "$work/cell-rt/config_6an.klc" || {
      echo "make-doc-images.sh: cellsim/data/config_6an.klc: no line to make '$edit'" >&2
      exit 1
    }
  done
  # Wide enough for the view's whole 920 x 600 beside the centred panel.
  Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  started+=($!)
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || {
    echo "make-doc-images.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
    exit 1
  }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  # A view of this run's own, and its trace kept out of the user's folder.
  view=/trovik-doc-images-$$
  (cd "$work/cell-rt" && TROVIK_CELLSIM_VIEW=$view TROVIK_TRACE_DIR="$work/cell-rt-traces" \
    exec "$bin/trovik") >"$work/panel.log" 2>&1 &
  started+=($!)
  "$bin/trovik-view" --beside Trovik "$view" >"$work/view.log" 2>&1 &
  started+=($!)
  panel=$(timeout 20 xdotool search --sync --name '^Trovik$' | head -n1)
  # The buttons' centres in the window (Carregar Configuração, Ler Sensores
  # e Executar).
  sleep 1
  xdotool mousemove --window "$panel" 84 28 click 1
  sleep 1
  xdotool mousemove --window "$panel" 404 28 click 1
  sleep 12
  if want panel-cycle; then
    import -window "$panel" "$images/panel-cycle.png"
    echo "docs/images/panel-cycle.png"
  fi
  cell=$(timeout 10 xdotool search --sync --name '^Trovik cell view$' | head -n1)
  if want cellview; then
    import -window "$cell" "$images/cellview.png"
    echo "docs/images/cellview.png"
  fi
  if want cellview-prompt; then
    sleep 7
    import -window "$cell" "$images/cellview-prompt.png"
    echo "docs/images/cellview-prompt.png"
  fi
  end_started
fi
