#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The screen on a real terminal: talvorin runs in a tmux pane of 100 columns by 40 rows and the
# pane is read back, as a sysop would see it. The status line must sit on the terminal's
# second-to-last row, the cursor must go back where the run found it, no byte of a request may
# act as a terminal control, and output piped into a file must be plain lines.
#
# Usage: terminal_test.sh path/to/talvorin
set -u
bin=$(realpath "$1")
if ! command -v tmux >/dev/null; then
  echo "FAIL: tmux is not installed"
  exit 1
fi
work=$(mktemp -d /tmp/talvorin-tty.XXXXXX)
sock=$work/tmux.sock
export LC_ALL=C.UTF-8
passed=0
failed=0
trap 'tmux -S "$sock" kill-server 2>/dev/null' EXIT

setup='N0BBS\r\nZORDAX\r\n \r\n2000\r\n1000\r\n'
request='SP ZORDAX < N0CALL $1\r\nfoo\r\n\r\nhello\r\n/EX\r\n'
closing='^SRV>:Talvorin V2\.12A processing ended, Mem = [0-9]+ *$'

# run_on_terminal NAME BEFORE [COMMAND]: in $work/NAME (made beforehand), prints BEFORE (a printf
# format) on a fresh pane, then runs COMMAND (default: talvorin) and leaves the pane in
# $work/NAME.pane, the cursor as "column row" (from 0) in NAME.cursor, the bell flag in NAME.bell.
run_on_terminal() {
  local name=$1 before=$2 command=${3:-'"$bin"'}
  cat >"$work/$name.sh" <<EOF
cd "$work/$name" || exit 1
bin="$bin"
printf '$before'
$command
tmux -S "$sock" wait-for -S "$name"
exec sleep 60
EOF
  tmux -S "$sock" new-session -d -x 100 -y 40 -s "$name" "bash $work/$name.sh"
  if ! timeout 20 tmux -S "$sock" wait-for "$name"; then
    echo "FAIL $name: the run did not end within 20 seconds"
    failed=$((failed + 1))
    return 1
  fi
  tmux -S "$sock" capture-pane -p -t "$name" >"$work/$name.pane"
  tmux -S "$sock" display -p -t "$name" '#{cursor_x} #{cursor_y}' >"$work/$name.cursor"
  tmux -S "$sock" display -p -t "$name" '#{window_bell_flag}' >"$work/$name.bell"
  tmux -S "$sock" kill-session -t "$name"
}

problems=()
# row NAME N: line N (from 1) of the pane.
row() { sed -n "${2}p" "$work/$1.pane"; }
expect_row() {  # NAME N REGEX
  row "$1" "$2" | grep -Eq -- "$3" || problems+=("row $2 is '$(row "$1" "$2")', not /$3/")
}
expect_empty_rows_but() {  # NAME ROW...: every other row is empty
  local name=$1 n
  shift
  for n in $(seq 1 40); do
    [[ " $* " == *" $n "* ]] && continue
    [ -z "$(row "$name" "$n")" ] || problems+=("row $n is '$(row "$name" "$n")', not empty")
  done
}
expect_cursor() {  # NAME "COLUMN ROW"
  [ "$(cat "$work/$1.cursor")" = "$2" ] || problems+=("cursor at $(cat "$work/$1.cursor"), not $2")
}
expect_bell() {  # NAME 0|1
  [ "$(cat "$work/$1.bell")" = "$2" ] || problems+=("bell flag $(cat "$work/$1.bell"), not $2")
}
expect_files() {  # NAME FILE...: exactly these files are left
  local left
  left=$(cd "$work/$1" && ls -A | tr '\n' ' ')
  [ "$left" = "${*:2} " ] || problems+=("files left: $left; expected: ${*:2}")
}
verdict() {  # NAME
  if [ "${#problems[@]}" -eq 0 ]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1"
    printf '  %s\n' "${problems[@]}"
    echo "  pane:"
    cat -A "$work/$1.pane" | sed 's/^/  | /'
    failed=$((failed + 1))
  fi
  problems=()
}
new_case() {  # NAME: a fresh directory for the case
  mkdir -p "$work/$1"
}

# An empty request file: the status line ends on row 39 of 40; the cursor goes back to row 3.
new_case empty_request
printf "$setup" >"$work/empty_request/TALVORIN.CFG"
: >"$work/empty_request/ZORDAX.IN"
if run_on_terminal empty_request 'one\ntwo\n'; then
  expect_row empty_request 1 '^one$'
  expect_row empty_request 2 '^two$'
  expect_row empty_request 39 "$closing"
  expect_empty_rows_but empty_request 1 2 39
  expect_cursor empty_request "0 2"
  expect_bell empty_request 0
  expect_files empty_request TALVORIN.CFG
  verdict empty_request
fi

# A request answered; the cursor was in the middle of the first row.
new_case cursor_mid_line
printf "$setup" >"$work/cursor_mid_line/TALVORIN.CFG"
printf "$request" >"$work/cursor_mid_line/ZORDAX.IN"
if run_on_terminal cursor_mid_line 'abc'; then
  expect_row cursor_mid_line 1 '^abc$'
  expect_row cursor_mid_line 39 "$closing"
  expect_empty_rows_but cursor_mid_line 1 39
  expect_cursor cursor_mid_line "3 0"
  expect_bell cursor_mid_line 0
  expect_files cursor_mid_line TALVO.LOG TALVORIN.CFG ZORDAX.OUT
  verdict cursor_mid_line
fi

# The cursor on the status row (screen row 24) is saved as row 25: it ends on the last row.
new_case cursor_on_status_row
printf "$setup" >"$work/cursor_on_status_row/TALVORIN.CFG"
: >"$work/cursor_on_status_row/ZORDAX.IN"
if run_on_terminal cursor_on_status_row "$(printf '%.0s\\n' $(seq 38))"; then
  expect_row cursor_on_status_row 39 "$closing"
  expect_empty_rows_but cursor_on_status_row 39
  expect_cursor cursor_on_status_row "0 39"
  verdict cursor_on_status_row
fi

# The cursor on the last row stays there; the status line does not scroll the screen.
new_case cursor_on_last_row
printf "$setup" >"$work/cursor_on_last_row/TALVORIN.CFG"
: >"$work/cursor_on_last_row/ZORDAX.IN"
if run_on_terminal cursor_on_last_row "top$(printf '%.0s\\n' $(seq 39))"; then
  expect_row cursor_on_last_row 1 '^top$'
  expect_row cursor_on_last_row 39 "$closing"
  expect_empty_rows_but cursor_on_last_row 1 39
  expect_cursor cursor_on_last_row "0 39"
  verdict cursor_on_last_row
fi

# No request file: nothing on the screen, no bell, the cursor where it was, no file made.
new_case no_request_file
printf "$setup" >"$work/no_request_file/TALVORIN.CFG"
if run_on_terminal no_request_file 'one\n'; then
  expect_row no_request_file 1 '^one$'
  expect_empty_rows_but no_request_file 1
  expect_cursor no_request_file "0 1"
  expect_bell no_request_file 0
  expect_files no_request_file TALVORIN.CFG
  verdict no_request_file
fi

# No setup file: the message at the cursor and the bell, nothing else; the request file stays.
new_case no_setup_file
printf "$request" >"$work/no_setup_file/ZORDAX.IN"
if run_on_terminal no_setup_file 'one\n'; then
  expect_row no_setup_file 1 '^one$'
  expect_row no_setup_file 2 "^\*\*\* Talvorin ERROR \*\*\* Can't find setup file, have you edited Talvorin\.cfg \?$"
  expect_empty_rows_but no_setup_file 1 2
  expect_cursor no_setup_file "0 2"
  expect_bell no_setup_file 1
  expect_files no_setup_file ZORDAX.IN
  verdict no_setup_file
fi

# Escape sequences and a bell byte in a request's subject neither clear the screen nor ring.
new_case request_controls
printf "$setup" >"$work/request_controls/TALVORIN.CFG"
printf 'SP ZORDAX < N0CALL $1\r\na\x1b[2J\x1b[1;1Hb\x07\x9b2J\r\n\r\nx\r\n/EX\r\n' \
  >"$work/request_controls/ZORDAX.IN"
if run_on_terminal request_controls 'one\ntwo\n'; then
  expect_row request_controls 1 '^one$'
  expect_row request_controls 2 '^two$'
  expect_row request_controls 39 "$closing"
  expect_empty_rows_but request_controls 1 2 39
  expect_cursor request_controls "0 2"
  expect_bell request_controls 0
  verdict request_controls
fi

# An execution error after a request: the request's status line stays, its bytes shown as
# glyphs, and the trap's report follows it with the bell.
new_case trap_after_request
printf "$setup" >"$work/trap_after_request/TALVORIN.CFG"
printf 'SP ZORDAX < N0CALL $1\r\na\x1b[2Jb\x07\r\n\r\nx\r\n/EX\r\nSP ZORDAX < N1ABC $2\r\nbar\r\n' \
  >"$work/trap_after_request/ZORDAX.IN"
if run_on_terminal trap_after_request 'one\n'; then
  # Five line ends from the end of row 39 scroll the screen by four rows.
  expect_row trap_after_request 35 '^SRV>:[0-9-]{10} [0-9:]{8}  N0CALL A←\[2JB• \*\* Not recognized  \*\* *$'
  expect_row trap_after_request 36 '^\*\*\* Talvorin \*\*\*  Execution ERROR # 62$'
  expect_row trap_after_request 37 '^Input past end of file ZORDAX\.OUT$'
  expect_row trap_after_request 38 '^Recorded in ERROR\.LOG  see ERROR\.DOC for added help$'
  expect_row trap_after_request 39 '^Last file opened was ZORDAX\.OUT$'
  expect_empty_rows_but trap_after_request 35 36 37 38 39
  expect_cursor trap_after_request "0 1"
  expect_bell trap_after_request 1
  expect_files trap_after_request ERROR.LOG TALVO.LOG TALVORIN.CFG ZORDAX.IN.failed ZORDAX.OUT
  verdict trap_after_request
fi

# Piped into a file from a terminal session: nothing on the terminal, plain lines in the file.
new_case piped_to_file
printf "$setup" >"$work/piped_to_file/TALVORIN.CFG"
printf 'SP ZORDAX < N0CALL $1\r\na\x1b[2Jb\x07\r\n\r\nx\r\n/EX\r\n' >"$work/piped_to_file/ZORDAX.IN"
if run_on_terminal piped_to_file 'one\n' '"$bin" >../piped_to_file.out'; then
  expect_row piped_to_file 1 '^one$'
  expect_empty_rows_but piped_to_file 1
  expect_cursor piped_to_file "0 1"
  expect_bell piped_to_file 0
  out=$work/piped_to_file.out
  [ "$(wc -l <"$out")" -eq 3 ] || problems+=("the file holds $(wc -l <"$out") lines, not 3")
  if LC_ALL=C grep -q -P '[\x00-\x09\x0b-\x1f\x7f]' "$out"; then
    problems+=("control bytes in the file: $(cat -A "$out")")
  fi
  sed -n 1p "$out" | grep -Eq '^SRV>:Talvorin V2\.12A processing begun, Mem = [0-9]+ *$' ||
    problems+=("first line: $(sed -n 1p "$out")")
  sed -n 2p "$out" | grep -Eq '^SRV>:.* N0CALL A←\[2JB• \*\* Not recognized  \*\* *$' ||
    problems+=("second line: $(sed -n 2p "$out")")
  sed -n 3p "$out" | grep -Eq "$closing" || problems+=("third line: $(sed -n 3p "$out")")
  verdict piped_to_file
fi

echo "$passed passed, $failed failed"
if [ "$failed" -eq 0 ]; then
  rm -rf "$work"
  exit 0
fi
echo "the runs' directories have been left in $work"
exit 1
