#!/usr/bin/env bash
# The Windows panel as a person sees it: the real trovik.exe under Wine on a
# display, driven by clicks and keys, checked through the window names, its
# exit code, the simulated cell's event log and the panel's own trace, and
# by probe programs of the test's own from another process, as Windows and
# a task manager see the window.
#   panel_under_wine.sh CASE BIN_DIR FIXTURE_DIR SCENARIO OUT_DIR [PROBE]
# CASE: no-library | sort-cycle | version-no | planted-library |
#       code-page-1250 | code-page-1251 | library-path-1251 | dpi-144 |
#       cycle-alive | cycle-close | cycle-log-off | box-taskkill | box-log-off |
#       cycle-window-menu-close | dropped-file | explorer-unknown-option |
#       console-help (all but the first four need PROBE)
# Runs inside scripts/wine-session (a display, a prefix and a server); it
# starts one of its own when called without.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scripts="$here/../../scripts"
if [ -z "${TROVIK_WINE_SESSION:-}" ]; then
  export TROVIK_WINE_SESSION=1
  exec "$scripts/wine-session" "$0" "$@"
fi
. "$scripts/wine-env.sh"

case_name=$1
bin=$2
fixtures=$3
scenario=$4
out=$5
probe=${6:-}
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/trovik-wine-panel.XXXXXX")
panel_pid=""
finish() {
  if [ -n "$panel_pid" ] && kill -0 "$panel_pid" 2>/dev/null; then kill "$panel_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

loader=$(wine_loader_for "$bin/trovik.exe")
if [ "$loader" = "$WINE32" ] && ! wine_can_run_32bit; then
  echo "SKIP: this host cannot run 32-bit programs" >&2
  exit 77
fi
export WINELOADER="$loader"

# A program folder of the test's own, and a working directory elsewhere.
program="$work/program"
cwd="$work/cwd"
mkdir -p "$program" "$cwd"
cp "$bin/trovik.exe" "$program/"
export TROVIK_TRACE_DIR
TROVIK_TRACE_DIR=$(wine_path "$work/trace")
export TROVIK_TRACE_MAX=4194304

# Starts the panel from the working directory; its pid in panel_pid.
start_panel() {
  (cd "$cwd" && exec "$loader" "$program/trovik.exe" >"$work/stdout" 2>"$work/stderr") &
  panel_pid=$!
}

# The id of the window named exactly $1, waiting up to $2 seconds; empty if none.
wait_window() {
  local deadline=$((SECONDS + $2)) id=""
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$panel_pid" 2>/dev/null || return 0
    sleep 0.2
  done
}

window_count() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }

# Waits up to $1 seconds for the panel to end; its exit code in status.
status=""
wait_exit() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$panel_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the panel did not end"
    sleep 0.2
  done
  status=0
  wait "$panel_pid" || status=$?
  panel_pid=""
}

press() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.3
  xdotool key "$2"
}

click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# What the panel's trace says, as trovik-trace prints it.
trace_summary() {
  local files=("$work"/trace/*)
  [ -e "${files[0]}" ] || fail "the panel left no trace"
  local args=()
  for f in "${files[@]}"; do args+=("$(wine_path "$f")"); done
  "$loader" "$bin/trovik-trace.exe" summary "${args[@]}"
}

# Every run the panel recorded in the case, replayed by trovik-trace
# through the panel's code (--all: a line for each run): each identical to
# what the panel did.
trace_replays() {
  local files=("$work"/trace/*)
  [ -e "${files[0]}" ] || fail "the panel left no trace"
  local args=() said
  for f in "${files[@]}"; do args+=("$(wine_path "$f")"); done
  said=$("$loader" "$bin/trovik-trace.exe" replay --all "${args[@]}" 2>&1 | tr -d '\r') ||
    fail "the replay of the panel's trace: $said"
  if grep -qv '^run [0-9]* (process [0-9]*): identical: ' <<<"$said"; then
    fail "a run of the panel's trace did not replay identically: $said"
  fi
  echo "replay: $said"
}

# What another program reads of a window and its controls (the probe's
# texts and bounds).
read_texts() { "$loader" "$probe" "$@" 2>&1 | tr -d '\r' || true; }

# Client coordinates of the configuration and cycle buttons' centres.
load_x=84 load_y=28
cycle_x=404 cycle_y=28

# Starts the panel on the cell prepared in the working directory, loads the
# configuration and starts the cycle; the main window's id in main.
start_cycle() {
  start_panel
  main=$(wait_window Trovik 30)
  [ -n "$main" ] || fail "no main window"
  [ "$(window_count "Kelvo Error")" -eq 0 ] || fail "an error box at start"
  sleep 1
  click "$main" $load_x $load_y
  # The cell opens its event log when the configuration loads.
  local deadline=$((SECONDS + 30))
  until [ -e "$cwd/events.jsonl" ]; do
    [ $SECONDS -lt $deadline ] || fail "the configuration did not load"
    sleep 0.2
  done
  sleep 1
  [ "$(window_count "Kelvo Error")" -eq 0 ] || fail "an error box after the configuration"
  click "$main" $cycle_x $cycle_y
}

# The probe, from another process.
probe() { "$loader" "$probe" "$@"; }

# The cell of the visible scenario with macros that run 40 s (every macro
# begins with a wait, at twenty times the host's speed) and the Ei gone
# after 12 s: the panel loads the configuration and starts the cycle, which
# is then in the completion poll of its first macro.
start_long_cycle() {
  [ -n "$probe" ] || fail "no probe program given"
  cp "$bin/VarnelDLL.dll" "$program/"
  sed -e '/^macro /a\  wait 800000' "$bin/tarefa3.klv" >"$cwd/tarefa3.klv"
  sed -e 's|^publish = on|publish = off|' \
      -e 's|^ei_down = .*|ei_down = 240000 100000000|' \
      -e 's|^\[log\]|[log]\nevents = events.jsonl|' "$scenario" >"$cwd/config_6an.klc"
  start_cycle
  probe wait-text "Executando opera" 20 || fail "no macro started"
}

# Every record of the panel's trace, one JSON line each (trovik-trace export).
trace_records() {
  local files=("$work"/trace/*)
  [ -e "${files[0]}" ] || fail "the panel left no trace"
  local args=()
  for f in "${files[@]}"; do args+=("$(wine_path "$f")"); done
  "$loader" "$bin/trovik-trace.exe" export "${args[@]}" | tr -d '\r'
}

# Starts the panel as Explorer starts it (no console, no standard handles)
# with the arguments given; the probe waits for it and writes "exit N" to
# $work/explorer. panel_pid is the probe's.
start_as_explorer() {
  (cd "$cwd" && exec "$loader" "$probe" explorer "$(wine_path "$program/trovik.exe")" "$@" \
    >"$work/explorer" 2>"$work/stderr") &
  panel_pid=$!
}

# The cell's event log once the library has let go of it: complete, with
# the start of the macro that was still running (written only at the
# library's release).
check_event_log_complete() {
  local log="$cwd/events.jsonl"
  [ -s "$log" ] || fail "the event log is empty: the library was not released"
  [ -z "$(tail -c1 "$log")" ] || fail "the event log ends mid-record"
  head -n1 "$log" | grep -q '"event":"load"' || fail "the event log lacks its load record"
  grep -q '"event":"macro_start"' "$log" || fail "the event log lacks the running macro's start"
}

case "$case_name" in
  no-library)
    start_panel
    box=$(wait_window "Kelvo Error" 30)
    [ -n "$box" ] || fail "no error box"
    [ "$(window_count "Kelvo Error")" -eq 1 ] || fail "more than one error box"
    [ "$(window_count Trovik)" -eq 0 ] || fail "the main window opened without a library"
    press "$box" Return
    wait_exit 20
    [ "$status" -eq 1 ] || fail "exit code $status, expected 1"
    summary=$(trace_summary)
    grep -q "Error initializing DLL." <<<"$summary" || fail "the trace has no 1004 box: $summary"
    grep -q "KLV_1004" <<<"$summary" || fail "the box does not name 1004: $summary"
    grep -q "end: exit code 1$" <(tr -d '\r' <<<"$summary") ||
      fail "the trace's end does not hold exit code 1: $summary"
    ;;
  sort-cycle)
    # The visible scenario: the cell twenty times faster, its Ei gone after
    # 80 simulated seconds, so that the cycle ends at the Ei prompt.
    cp "$bin/VarnelDLL.dll" "$program/"
    cp "$bin/tarefa3.klv" "$cwd/"
    sed -e 's|^publish = on|publish = off|' \
        -e 's|^\[log\]|[log]\nevents = events.jsonl|' "$scenario" >"$cwd/config_6an.klc"
    start_cycle
    # A full iteration: a macro started and finished as the cell saw it.
    deadline=$((SECONDS + 60))
    until grep -q '"event":"macro_end".*"how":"done"' "$cwd/events.jsonl" 2>/dev/null; do
      [ $SECONDS -lt $deadline ] || fail "no macro finished: $(tail -n5 "$cwd/events.jsonl")"
      sleep 0.2
    done
    grep -q '"event":"macro_start"' "$cwd/events.jsonl" || fail "no macro started"
    import -window "$main" "$out/panel-windows.png" 2>/dev/null || true
    # The Ei goes away: its prompts (the switch reading's, then the
    # cycle's) end the cycle when answered Cancel.
    box=$(wait_window "Kelvo Error" 60)
    [ -n "$box" ] || fail "no Ei prompt"
    # Each prompt is answered until it goes (a loaded machine may lose a
    # key press, or show the box a moment after its answer); the prompts are
    # counted by their windows, not by the presses. Cancel at a switch's
    # prompt reads that switch as open and goes on to the next: an Ei lost
    # early in a sweep prompts once for each switch left (at most 7), then
    # once in the macro's poll, where Cancel ends the cycle.
    prompts=" $box "
    deadline=$((SECONDS + 90))
    while [ -n "$box" ]; do
      [ $SECONDS -lt $deadline ] || fail "the prompts do not end"
      press "$box" Escape
      sleep 1
      box=$(wait_window "Kelvo Error" 3)
      if [ -n "$box" ] && [[ "$prompts" != *" $box "* ]]; then
        prompts+="$box "
        [ "$(wc -w <<<"$prompts")" -le 8 ] || fail "the prompts do not end: $prompts"
      fi
    done
    press "$main" alt+F4
    wait_exit 30
    [ "$status" -eq 0 ] || fail "exit code $status after closing, expected 0"
    summary=$(trace_summary)
    macro=$(grep -o '"event":"macro_end","macro":"[a-z_0-9]*"' "$cwd/events.jsonl" | head -n1 |
      sed 's/.*"macro":"\(.*\)"/\1/')
    grep -q "$macro" <<<"$summary" || fail "the trace lacks the macro $macro: $summary"
    grep -q "Electronics Interface not responding" <<<"$summary" ||
      fail "the trace lacks the Ei prompt: $summary"
    ;;
  version-no)
    cp "$fixtures/v00021800/VarnelDLL.dll" "$program/"
    start_panel
    box=$(wait_window "Kelvo Varnel DLL Error" 30)
    [ -n "$box" ] || fail "no version box"
    [ "$(window_count Trovik)" -eq 0 ] || fail "the main window opened before the answer"
    press "$box" n
    wait_exit 20
    [ "$status" -eq 1 ] || fail "exit code $status, expected 1"
    [ "$(window_count Trovik)" -eq 0 ] || fail "the main window opened after No"
    ;;
  planted-library)
    # The cell's library beside the panel; another one (of another version,
    # which would ask) in the directory the panel is started from.
    cp "$bin/VarnelDLL.dll" "$program/"
    cp "$fixtures/v00021800/VarnelDLL.dll" "$cwd/"
    start_panel
    main=$(wait_window Trovik 30)
    [ -n "$main" ] || fail "no main window"
    [ "$(window_count "Kelvo Varnel DLL Error")" -eq 0 ] || fail "the planted library was loaded"
    press "$main" alt+F4
    wait_exit 30
    [ "$status" -eq 0 ] || fail "exit code $status after closing, expected 0"
    summary=$(trace_summary)
    grep -qi 'program\\VarnelDLL.dll' <<<"$summary" || fail "not the program folder's library: $summary"
    ;;
  cycle-alive)
    # During the cycle the window answers every probe and is never taken
    # for hung; the operator's clicks and keys then start nothing, neither
    # during the cycle nor once it has ended. Wine puts no "Not Responding"
    # ghost over a hung window as Windows does: what is checked here is
    # what Windows decides by, the answers and its own hung check.
    start_long_cycle
    probe alive 6 >"$work/alive" &
    alive_pid=$!
    sleep 1
    click "$main" $load_x $load_y
    click "$main" $cycle_x $cycle_y
    press "$main" Return
    press "$main" space
    press "$main" alt+F4
    alive_status=0
    wait "$alive_pid" || alive_status=$?
    [ "$alive_status" -eq 0 ] || fail "the window did not answer during the cycle: $(cat "$work/alive")"
    grep -q "answered" "$work/alive" || fail "the probe printed nothing"
    echo "probe: $(cat "$work/alive")"
    kill -0 "$panel_pid" 2>/dev/null || fail "the panel ended during the cycle"
    # The Ei goes away: Cancel at its prompt ends the cycle.
    box=$(wait_window "Kelvo Error" 30)
    [ -n "$box" ] || fail "no Ei prompt"
    press "$box" Escape
    sleep 3
    # Nothing queued from before: no new cycle (its sweep would ask about
    # the Ei again), no reloaded configuration, the window still open.
    [ "$(window_count "Kelvo Error")" -eq 0 ] || fail "a box after the cycle ended: input was read"
    [ "$(window_count Trovik)" -eq 1 ] || fail "the window closed: input was read"
    press "$main" alt+F4
    wait_exit 30
    [ "$status" -eq 0 ] || fail "exit code $status after closing, expected 0"
    check_event_log_complete
    starts=$(grep -c '"event":"macro_start"' "$cwd/events.jsonl")
    [ "$starts" -eq 1 ] || fail "$starts macros started, expected 1: input started a cycle"
    loads=$(grep -c '"event":"load"' "$cwd/events.jsonl")
    [ "$loads" -eq 1 ] || fail "$loads configuration loads, expected 1"
    ;;
  cycle-close | cycle-log-off)
    # Another program asks the window to close (as taskkill /PID posts it),
    # or the user logs off: the panel ends as on SIGTERM, after FormDestroy
    # released the library.
    #
    # What Wine cannot show: the reason the panel gives Windows while a
    # handler runs (ShutdownBlockReasonCreate), which Windows lists at a
    # log-off; Wine's does nothing and lists nothing, so it is not checked.
    start_long_cycle
    sleep 1
    if [ "$case_name" = cycle-close ]; then
      probe close || fail "the close request could not be posted"
    else
      probe log-off || fail "the log-off was not agreed to"
    fi
    wait_exit 15
    [ "$status" -eq 143 ] || fail "exit code $status, expected 143"
    check_event_log_complete
    ;;
  box-taskkill | box-log-off)
    # taskkill /PID (without /F) while the Ei prompt is open: it posts
    # WM_CLOSE to every top-level window of the process, the box's among
    # them, which the box would take as its Cancel; or the user logs off
    # then. The panel ends as on SIGTERM instead: the box closed
    # unanswered, no library call after it, the library released by
    # FormDestroy.
    start_long_cycle
    box=$(wait_window "Kelvo Error" 30)
    [ -n "$box" ] || fail "no Ei prompt"
    sleep 1
    if [ "$case_name" = box-taskkill ]; then
      windows_pid=$(probe pid | tr -d '\r') || fail "no process id of the window"
      "$loader" taskkill.exe /PID "$windows_pid" >"$work/taskkill" 2>&1 ||
        fail "taskkill failed: $(cat "$work/taskkill")"
    else
      probe log-off || fail "the log-off was not agreed to"
    fi
    wait_exit 15
    [ "$status" -eq 143 ] || fail "exit code $status, expected 143"
    check_event_log_complete
    records=$(trace_records)
    last_box=$(grep -n '"kind":"box_open"' <<<"$records" | tail -n1 | cut -d: -f1)
    [ -n "$last_box" ] || fail "the trace has no box"
    after=$(tail -n +"$((last_box + 1))" <<<"$records")
    if grep -q '"kind":"call"' <<<"$after"; then
      fail "a library call after the box: $after"
    fi
    grep -q '"kind":"box_close","answer":-1' <<<"$after" ||
      fail "the box is not recorded as closed by the request: $after"
    grep -q '"kind":"end","exit_code":143,"signal":15' <<<"$after" ||
      fail "the trace does not end with 143: $after"
    summary=$(trace_summary | tr -d '\r')
    grep -q "closed unanswered by the request to end the panel" <<<"$summary" ||
      fail "the summary does not say the box was closed by the request: $summary"
    ;;
  cycle-window-menu-close)
    # The window menu's Close (Alt+Space, C; the taskbar's "Close window")
    # during the cycle is the operator's own close: nothing happens, the
    # cycle goes on to its Ei prompt and ends there, where the box's own
    # close (Alt+F4 on it) is its Cancel, as the operator's answer; the
    # window closes only when asked after that.
    start_long_cycle
    sleep 1
    probe sys-close || fail "the window menu's Close was not delivered"
    sleep 3
    kill -0 "$panel_pid" 2>/dev/null || fail "the panel ended at the window menu's Close"
    [ "$(window_count Trovik)" -eq 1 ] || fail "the window closed at the window menu's Close"
    box=$(wait_window "Kelvo Error" 30)
    [ -n "$box" ] || fail "no Ei prompt: the cycle did not go on"
    press "$box" alt+F4
    sleep 3
    [ "$(window_count "Kelvo Error")" -eq 0 ] || fail "a box after the cycle ended"
    [ "$(window_count Trovik)" -eq 1 ] || fail "the window closed after the cycle ended"
    press "$main" alt+F4
    wait_exit 30
    [ "$status" -eq 0 ] || fail "exit code $status after closing, expected 0"
    check_event_log_complete
    trace_summary | tr -d '\r' | grep -q "  answered Cancel after" ||
      fail "the box's own close was not its Cancel"
    ;;
  dropped-file)
    # A file dropped on the program (or a shortcut's argument): Explorer
    # starts it with the file's path and no console. The panel ignores the
    # argument and opens its window.
    cp "$bin/VarnelDLL.dll" "$program/"
    cp "$scenario" "$cwd/dropped.klc"
    start_as_explorer "$(wine_path "$cwd/dropped.klc")"
    main=$(wait_window Trovik 30)
    [ -n "$main" ] || fail "no main window with a file given: $(cat "$work/explorer")"
    [ "$(window_count "Kelvo Error")" -eq 0 ] || fail "an error box at start"
    press "$main" alt+F4
    wait_exit 30
    grep -qx "exit 0" <(tr -d '\r' <"$work/explorer") ||
      fail "not 'exit 0' after closing: $(cat "$work/explorer")"
    ;;
  explorer-unknown-option)
    # An unknown option with no console to say so on: a box says it, and
    # the panel ends with 2 once it is closed.
    start_as_explorer --frobnicate
    box=$(wait_window trovik 30)
    [ -n "$box" ] || fail "no box for the unknown option: $(cat "$work/explorer")"
    # (xdotool matches names without regard to case: the main window is
    # looked for by its class, as the probe finds it.)
    if probe pid >/dev/null 2>&1; then fail "the main window opened"; fi
    texts=$(read_texts texts trovik)
    grep -qF "trovik: unknown option '--frobnicate'" <<<"$texts" ||
      fail "the box does not name the option: $texts"
    grep -qF "Try 'trovik --help'." <<<"$texts" || fail "the box has no 'Try' line: $texts"
    press "$box" Return
    wait_exit 30
    grep -qx "exit 2" <(tr -d '\r' <"$work/explorer") ||
      fail "not 'exit 2' after the box: $(cat "$work/explorer")"
    ;;
  code-page-*)
    # A PC whose ANSI code page is not 1252 (Central European, Cyrillic):
    # the panel's Windows-1252 texts read as they are meant, as another
    # program reads them.
    code_page=${case_name#code-page-}
    case "$code_page" in
      1250) locale=pl_PL.UTF-8 ;;
      1251) locale=ru_RU.UTF-8 ;;
      *) fail "no locale for code page $code_page" ;;
    esac
    locale -a 2>/dev/null | grep -qix "${locale%%.*}.utf8" ||
      fail "the locale $locale is not installed (scripts/install-deps.sh generates it)"
    export LANG=$locale LC_ALL=$locale
    cp "$bin/VarnelDLL.dll" "$program/"
    start_panel
    main=$(wait_window Trovik 30)
    [ -n "$main" ] || fail "no main window"
    texts=$(read_texts texts Trovik)
    expected=(
      "Button	Carregar Configuração" "Button	Ler Sensores e Executar"
      "Static	Ei not enabled." "Static	Robot not built." "Static	Script not assigned."
      "Static	Switch not read." "Static	Macro not running." "Static	Label1"
      "Static	Rodando..."
    )
    for line in "${expected[@]}"; do
      grep -qxF "$line" <<<"$texts" || fail "no control reads '$line' under $locale: $texts"
    done
    press "$main" alt+F4
    wait_exit 30
    [ "$status" -eq 0 ] || fail "exit code $status after closing, expected 0"
    # A box: the start without the library.
    rm "$program/VarnelDLL.dll"
    start_panel
    box=$(wait_window "Kelvo Error" 30)
    [ -n "$box" ] || fail "no error box"
    texts=$(read_texts texts "Kelvo Error")
    line='Static	Error initializing DLL.\nKelvo Error Code: KLV_1004\nError Description: unavailable'
    grep -qxF "$line" <<<"$texts" || fail "the box does not read '$line' under $locale: $texts"
    press "$box" Return
    wait_exit 20
    [ "$status" -eq 1 ] || fail "exit code $status, expected 1"
    ;;
  library-path-1251)
    # The panel in a folder whose name is in two scripts, on a PC whose
    # ANSI code page (Cyrillic) has only one of them: the version prompt
    # shows the library's path as the folder is named, as another program
    # reads it, and the trace keeps it in its Windows-1252 form (a
    # character the code page lacks as "&#N;", docs/recorder.md). A library
    # that does not load is recorded with the system's English reason,
    # whatever the user's language.
    locale=ru_RU.UTF-8
    locale -a 2>/dev/null | grep -qix "${locale%%.*}.utf8" ||
      fail "the locale $locale is not installed (scripts/install-deps.sh generates it)"
    export LANG=$locale LC_ALL=$locale
    named="$work/Célula-Ячейка"
    mv "$program" "$named"
    program=$named
    cp "$fixtures/v00021800/VarnelDLL.dll" "$program/"
    start_panel
    box=$(wait_window "Kelvo Varnel DLL Error" 30)
    [ -n "$box" ] || fail "no version box"
    texts=$(read_texts texts "Kelvo Varnel DLL Error")
    located="DLL located: $(wine_path "$program")\\VarnelDLL.dll\\nDLL version: 00.02.18.00"
    grep -qiF "$located" <<<"$texts" || fail "the prompt does not read '$located': $texts"
    # No, by the keyboard: the buttons are named in the user's language.
    press "$box" Tab
    press "$box" Return
    wait_exit 20
    [ "$status" -eq 1 ] || fail "exit code $status, expected 1"
    summary=$(trace_summary | tr -d '\r')
    kept="Célula-&#1071;&#1095;&#1077;&#1081;&#1082;&#1072;\\VarnelDLL.dll (asked for VarnelDLL.dll)"
    grep -qF "$kept" <<<"$summary" || fail "the trace does not keep '$kept': $summary"
    # A file that is not a library: its code and the reason in English.
    rm -rf "$work/trace"
    echo "not a library" >"$program/VarnelDLL.dll"
    start_panel
    box=$(wait_window "Kelvo Error" 30)
    [ -n "$box" ] || fail "no error box"
    press "$box" Return
    wait_exit 20
    [ "$status" -eq 1 ] || fail "exit code $status, expected 1"
    summary=$(trace_summary | tr -d '\r')
    failed=$(grep 'library VarnelDLL.dll not loaded: system error 193 (' <<<"$summary") ||
      fail "the trace has no load failure of code 193: $summary"
    reason=${failed#*(}
    grep -q '[A-Za-z]' <<<"$reason" || fail "no reason in: $failed"
    if LC_ALL=C grep -q '[^ -~]' <<<"$reason" || grep -qF '?' <<<"$reason"; then
      fail "the reason is not the system's English text: $failed"
    fi
    ;;
  dpi-144)
    # A monitor of 144 dpi (the prefix's LogPixels): the window's client
    # area, the buttons and every control's position are 1.5 x those at 96
    # dpi, give or take a pixel of rounding.
    cp "$bin/VarnelDLL.dll" "$program/"
    bounds_at() {
      wine_set_log_pixels "$1"
      start_panel
      main=$(wait_window Trovik 30)
      [ -n "$main" ] || fail "no main window at $1 dpi"
      read_texts bounds Trovik >"$work/bounds-$1"
      press "$main" alt+F4
      wait_exit 30
      [ "$status" -eq 0 ] || fail "exit code $status after closing at $1 dpi, expected 0"
    }
    trap 'wine_set_log_pixels 96; finish' EXIT
    bounds_at 96
    bounds_at 144
    wine_set_log_pixels 96
    # Each number at 144 dpi against 1.5 x its value at 96; a label's size
    # follows its text in the larger font and is left out.
    paste "$work/bounds-96" "$work/bounds-144" | awk -F'\t' '
      function near(a, b) { d = a * 3 / 2 - b; return d >= -1 && d <= 1 }
      {
        n = split($(NF / 2), small, " "); split($NF, large, " ")
        count = (n == 2 || $1 == "Button") ? n : 2
        for (i = 1; i <= count; i++) if (!near(small[i], large[i])) {
          print "not 1.5 x: " $0; bad = 1
        }
        lines++
      }
      END { if (lines != 10) { print lines " windows read, expected the window and 9 controls"; bad = 1 }
            exit bad }' >"$work/scaled" || fail "$(cat "$work/scaled")"
    ;;
  console-help)
    # The panel is a GUI-subsystem program: a console window that starts it
    # gives it no standard output, and its help, version and command-line
    # errors go to that console. The probe starts it as the command prompt
    # does (no standard handles) from a console of its own and reads what
    # the console window then shows.
    #
    # What Wine cannot show: a GUI-subsystem program that Wine starts from a
    # console is attached to that console already, where Windows attaches
    # none, so the attach to the starting console is not tested here, only
    # the writing to it; on Windows the command prompt does not wait for a
    # GUI-subsystem program, so the text comes after the next prompt
    # ("start /wait trovik --help" waits). And a program that Wine starts
    # from a Linux shell is given that shell's streams, GUI or not, so the
    # redirected case below passes on Wine whatever the program does with a
    # console.
    exe=$(wine_path "$program/trovik.exe")
    version=$("$loader" "$program/trovik.exe" --version 2>&1 | tr -d '\r')
    [[ "$version" == "trovik "* ]] || fail "redirected --version printed: $version"
    for args in "--help|usage: trovik |exit 0" "--version|$version|exit 0" \
      "--frobnicate|trovik: unknown option '--frobnicate'|exit 2"; do
      IFS='|' read -r flag says code <<<"$args"
      shown=$(read_texts console "$exe" "$flag")
      grep -qxF "$code" <<<"$shown" || fail "$flag: not '$code' in: $shown"
      grep -qF "$says" <<<"$shown" || fail "$flag: the console does not show '$says': $shown"
    done
    shown=$(read_texts console "$exe" --frobnicate)
    grep -qF "Try 'trovik --help'." <<<"$shown" || fail "no 'Try' line on the console: $shown"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
# --help, --version and a wrong command line start no run: nothing to replay.
case "$case_name" in
  console-help | explorer-unknown-option) ;;
  *) trace_replays ;;
esac
echo "ok: $case_name"
