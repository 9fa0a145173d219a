#!/bin/bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Integration tests: the BBS glue without a BBS.
#
# Usage: glue_test.sh PATH-TO-TALVORIN
#
# Runs talvorin-serve and talvorin-batch against a fake import file, kills a
# run at each of its steps (TALVORIN_GLUE_CRASH_AT), runs again and checks
# that every request was answered exactly once, in order, and that nothing
# is left behind. The expected replies are what talvorin writes when run
# straight over the same requests (not-recognized replies: no clock in them).

set -u
. "$(dirname -- "$0")/common.sh"

TALVORIN_BIN=${1:?usage: glue_test.sh PATH-TO-TALVORIN}
TALVORIN_BIN=$(readlink -f -- "$TALVORIN_BIN")
make_scratch glue

# Another server's message already waiting in the import file: must survive.
OTHER=$'SP N0XX < N0YY\r\nOther server\r\nkept as it is\r\n/EX\r\n'

# A request as the fbb BBS writes it (header and title LF, body CR LF), and
# the same request as talvorin reads it.
bbs_request() {
  printf 'SP ZORDAX < N0RA\nREQ-%s\nRequest %s from N0RA.\r\n\n/EX\n' "$1" "$1"
}
server_request() {
  printf 'SP ZORDAX < N0RA \nREQ-%s\nRequest %s from N0RA.\r\n\n/EX\n' "$1" "$1"
}

# new_station DIR: a server directory DIR/sdir with the glue linked in as
# zordax, a BBS data directory and an import directory.
new_station() {
  mkdir -p "$1/sdir" "$1/data" "$1/mail"
  write_setup "$1/sdir" ZORDAX 0
  ln -s "$GLUE_DIR/talvorin-serve" "$1/sdir/zordax"
  printf '%s' "$OTHER" >"$1/mail/mail.in"
}

# serve DIR NN [ENV=VALUE...]: the BBS hands request file l_servNN.in to the
# glue in DIR/sdir. Returns the glue's exit status.
serve() {
  local dir=$1 nn=$2
  shift 2
  (cd "$dir/sdir" && env TALVORIN="$TALVORIN_BIN" TALVORIN_IMPORT="$dir/mail/mail.in" \
    TALVORIN_LOCK_WAIT=5 "$@" ./zordax "$dir/data/l_serv$nn.in") >/dev/null 2>&1
} 2>/dev/null

# expect_answered DIR LABEL N...: the import file holds the other message and
# then one reply to each request N, in that order; the server directory holds
# only what the sysop keeps.
expect_answered() {
  local dir=$1 label=$2 n
  shift 2
  for n in "$@"; do server_request "$n"; done >"$dir/expected.in"
  reference_replies "$TALVORIN_BIN" "$dir/sdir" "$dir/expected.in" "$dir/expected.out"
  { printf '%s' "$OTHER"; cat "$dir/expected.out"; } >"$dir/expected.import"
  same_bytes "$label: import file" "$dir/expected.import" "$dir/mail/mail.in"
  check "$label: server directory clean ($(cd "$dir/sdir" && echo .[!.]* *))" \
    test "$(cd "$dir/sdir" && echo .[!.]* *)" = ".[!.]* TALVO.LOG TALVORIN.CFG zordax"
  check "$label: no lock or temporary file by the import file" \
    test "$(cd "$dir/mail" && echo *)" = "mail.in"
}

# --- Request conversion: only a header that ends right after the call changes.
. "$GLUE_DIR/talvorin-glue-lib.sh"
convert_cases=(
  # input | expected output (printf formats)
  'SP ZORDAX < N0RA\nW\nbody\r\n\n/EX\n|SP ZORDAX < N0RA \nW\nbody\r\n\n/EX\n'
  'SP ZORDAX < N0RA\r\nW\r\n/EX\r\n|SP ZORDAX < N0RA \r\nW\r\n/EX\r\n'
  'SP ZORDAX < N0RA $1_N0XYZ\nW\n/EX\n|SP ZORDAX < N0RA $1_N0XYZ\nW\n/EX\n'
  'SP ZORDAX < N0RA \nW\n/EX\n|SP ZORDAX < N0RA \nW\n/EX\n'
  'SP ZORDAX < N0RA\nW\nsee <N0RB\nx < y\n/EX\n|SP ZORDAX < N0RA \nW\nsee <N0RB\nx < y\n/EX\n'
  'SP ZORDAX < N0RA\nW\n/EX\nSP ZORDAX < N0RB\nI\n/ex\n\nSP ZORDAX < N0RC\nWD\n|SP ZORDAX < N0RA \nW\n/EX\nSP ZORDAX < N0RB \nI\n/ex\n\nSP ZORDAX < N0RC \nWD\n'
  '\n\nSP ZORDAX < N0RA\nW\n|\n\nSP ZORDAX < N0RA \nW\n'
  'SP ZORDAX < N0RA|SP ZORDAX < N0RA '
  'SP ZORDAX < \nW\n|SP ZORDAX < \nW\n'
  'SP ZORDAX <  N0RA\nW\n|SP ZORDAX <  N0RA\nW\n'
  'SP ZORDAX < N\xc4RA\nW\xe4\n|SP ZORDAX < N\xc4RA \nW\xe4\n'
)
for c in "${convert_cases[@]}"; do
  # shellcheck disable=SC2059
  printf "${c%%|*}" >"$SCRATCH/conv.in"
  # shellcheck disable=SC2059
  printf "${c#*|}" >"$SCRATCH/conv.want"
  glue_convert_request <"$SCRATCH/conv.in" >"$SCRATCH/conv.got"
  same_bytes "convert ${c%%|*}" "$SCRATCH/conv.want" "$SCRATCH/conv.got"
done

# --- Server hook: a run killed at each step; the next run finishes it.
serve_steps=(after-request-in after-request-removed after-talvorin after-stage
  after-journal mid-append after-append after-stage-removed after-journal-removed)
for step in "${serve_steps[@]}"; do
  d="$SCRATCH/serve-$step"
  new_station "$d"
  bbs_request 1 >"$d/data/l_serv01.in"
  serve "$d" 01 TALVORIN_GLUE_CRASH_AT="$step"
  check "serve $step: the run was killed there" test $? -eq 137
  bbs_request 2 >"$d/data/l_serv02.in"
  serve "$d" 02
  check "serve $step: exit status 0" test $? -eq 0
  check "serve $step: request file of this run deleted" test ! -e "$d/data/l_serv02.in"
  expect_answered "$d" "serve $step" 1 2
done

# talvorin itself killed while writing: its NAME.IN is still there, NAME.OUT
# holds half a reply. The next run answers it once, completely.
d="$SCRATCH/serve-talvorin-killed"
new_station "$d"
cat >"$d/dying-talvorin" <<EOF
#!/bin/bash
cp ZORDAX.IN "$d/saved.in"
"$TALVORIN_BIN" "\$@"
mv "$d/saved.in" ZORDAX.IN
head -c 60 ZORDAX.OUT >"$d/half" && mv "$d/half" ZORDAX.OUT
kill -KILL \$PPID
EOF
chmod +x "$d/dying-talvorin"
dying="$d/dying-talvorin"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN="$dying"
check "serve talvorin-killed: half a reply waits" test "$(stat -c %s "$d/sdir/ZORDAX.OUT")" = 60
bbs_request 2 >"$d/data/l_serv02.in"
serve "$d" 02
expect_answered "$d" "serve talvorin-killed" 1 2

# talvorin crashing by itself on a request: that request is set aside for
# the sysop instead of blocking every later one.
d="$SCRATCH/serve-talvorin-crashes"
new_station "$d"
printf '#!/bin/bash\nkill -SEGV $$\n' >"$d/crashing-talvorin"
chmod +x "$d/crashing-talvorin"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN="$d/crashing-talvorin"
server_request 1 >"$d/want.in"
same_bytes "serve talvorin-crashes: request set aside" "$d/want.in" "$d/sdir/ZORDAX.IN.crashed"
rm "$d/sdir/ZORDAX.IN.crashed"
bbs_request 2 >"$d/data/l_serv02.in"
serve "$d" 02
expect_answered "$d" "serve talvorin-crashes" 2

# The BBS's lock file: waited for while held; a reply that cannot get it in
# time waits for the next run; a lock left by a killed glue run is taken over.
d="$SCRATCH/serve-lock-brief"
new_station "$d"
: >"$d/mail/mail.lck"
(sleep 1; rm -f "$d/mail/mail.lck") &
remover=$!
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01
wait "$remover"
expect_answered "$d" "serve lock held briefly" 1

d="$SCRATCH/serve-lock-long"
new_station "$d"
: >"$d/mail/mail.lck"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN_LOCK_WAIT=1
printf '%s' "$OTHER" >"$d/other.in"
same_bytes "serve lock held long: import file untouched meanwhile" "$d/other.in" "$d/mail/mail.in"
check "serve lock held long: the lock is not ours to remove" test -e "$d/mail/mail.lck"
rm -f "$d/mail/mail.lck"
bbs_request 2 >"$d/data/l_serv02.in"
serve "$d" 02
expect_answered "$d" "serve lock held long" 1 2

d="$SCRATCH/serve-lock-stale"
new_station "$d"
printf 'talvorin-glue 2147483646\n' >"$d/mail/mail.lck"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01 TALVORIN_LOCK_WAIT=1
expect_answered "$d" "serve stale glue lock" 1

# No setup file: talvorin answers nothing and keeps ZORDAX.IN; the requests
# wait and are answered in order once the sysop has written the setup.
d="$SCRATCH/serve-no-setup"
new_station "$d"
mv "$d/sdir/TALVORIN.CFG" "$d/setup.saved"
bbs_request 1 >"$d/data/l_serv01.in"
serve "$d" 01
check "serve no setup: request kept" test -e "$d/sdir/ZORDAX.IN"
bbs_request 2 >"$d/data/l_serv02.in"
serve "$d" 02
printf '%s' "$OTHER" >"$d/other.in"
same_bytes "serve no setup: nothing delivered" "$d/other.in" "$d/mail/mail.in"
mv "$d/setup.saved" "$d/sdir/TALVORIN.CFG"
bbs_request 3 >"$d/data/l_serv03.in"
serve "$d" 03
expect_answered "$d" "serve no setup" 1 2 3

# The server name comes from the link's name, or from TALVORIN_SERVER under
# the glue's own name; the import file from fbbgetconf when not set.
d="$SCRATCH/serve-names"
new_station "$d"
ln -s "$GLUE_DIR/talvorin-serve" "$d/sdir/qth"
ln -s "$GLUE_DIR/talvorin-serve" "$d/sdir/talvorin-serve"
mkdir -p "$d/bin"
printf '#!/bin/sh\n[ "$1" = import ] && echo "%s"\n' "$d/mail/mail.in" >"$d/bin/fbbgetconf"
chmod +x "$d/bin/fbbgetconf"
bbs_request 1 >"$d/data/l_serv01.in"
{ (cd "$d/sdir" && TALVORIN_GLUE_CRASH_AT=after-request-removed ./qth "$d/data/l_serv01.in") >/dev/null 2>&1; } 2>/dev/null
server_request 1 >"$d/want.in"
same_bytes "serve as qth: QTH.IN in the form talvorin reads" "$d/want.in" "$d/sdir/QTH.IN"
bbs_request 2 >"$d/data/l_serv02.in"
{ (cd "$d/sdir" && TALVORIN_SERVER=info TALVORIN_GLUE_CRASH_AT=after-request-removed \
  ./talvorin-serve "$d/data/l_serv02.in") >/dev/null 2>&1; } 2>/dev/null
server_request 2 >"$d/want.in"
same_bytes "serve as talvorin-serve: TALVORIN_SERVER names it" "$d/want.in" "$d/sdir/INFO.IN"
mv "$d/sdir/INFO.IN" "$d/sdir/ZORDAX.IN"
(cd "$d/sdir" && PATH="$d/bin:$PATH" TALVORIN="$TALVORIN_BIN" ./qth >/dev/null 2>&1)
check "serve as qth: QTH.IN answered" test ! -e "$d/sdir/QTH.IN"
(cd "$d/sdir" && PATH="$d/bin:$PATH" TALVORIN="$TALVORIN_BIN" ./zordax >/dev/null 2>&1)
rm -f "$d/sdir/qth" "$d/sdir/talvorin-serve"
expect_answered "$d" "serve names and fbbgetconf" 1 2

# --- Batch: export file in, replies out by rename; killed at each step.
# Forwarded form, CR LF throughout, with a BID after the call.
export_request() {
  printf 'SP ZORDAX @ N0BBS < N0RA $%s_N0BBS\r\nREQ-%s\r\nR:261222/2223Z %s@N0BBS.#TEST.USA.NOAM\r\n\r\nRequest %s\r\n/EX\r\n' "$1" "$1" "$1" "$1"
}
batch() {
  local dir=$1
  shift
  (env TALVORIN="$TALVORIN_BIN" TALVORIN_LOCK_WAIT=5 "$@" "$GLUE_DIR/talvorin-batch" \
    -d "$dir/sdir" -e "$dir/fwd/ZORDAX.FWD" -i "$dir/mail/mail.in") >/dev/null 2>&1
} 2>/dev/null
expect_batch_answered() {
  local dir=$1 label=$2 n
  shift 2
  for n in "$@"; do export_request "$n"; done >"$dir/expected.in"
  reference_replies "$TALVORIN_BIN" "$dir/sdir" "$dir/expected.in" "$dir/expected.out"
  { printf '%s' "$OTHER"; cat "$dir/expected.out"; } >"$dir/expected.import"
  same_bytes "$label: import file" "$dir/expected.import" "$dir/mail/mail.in"
  check "$label: server directory clean" \
    test "$(cd "$dir/sdir" && echo .[!.]* *)" = ".[!.]* TALVO.LOG TALVORIN.CFG"
  check "$label: export and import directories clean" \
    test "$(cd "$dir" && echo fwd/* mail/*)" = "fwd/* mail/mail.in"
}

batch_steps=(after-export-copied after-talvorin after-stage before-journal
  after-journal after-rename after-stage-removed)
for step in "${batch_steps[@]}"; do
  d="$SCRATCH/batch-$step"
  mkdir -p "$d/sdir" "$d/fwd" "$d/mail"
  write_setup "$d/sdir" ZORDAX 0
  printf '%s' "$OTHER" >"$d/mail/mail.in"
  { export_request 1; export_request 2; } >"$d/fwd/ZORDAX.FWD"
  batch "$d" TALVORIN_GLUE_CRASH_AT="$step"
  check "batch $step: the run was killed there" test $? -eq 137
  # The BBS adds the next message to its export file, or starts a new one.
  export_request 3 >>"$d/fwd/ZORDAX.FWD"
  batch "$d"
  check "batch $step: exit status 0" test $? -eq 0
  expect_batch_answered "$d" "batch $step" 1 2 3
done

# The same for a batch run killed while talvorin was writing.
d="$SCRATCH/batch-talvorin-killed"
mkdir -p "$d/sdir" "$d/fwd" "$d/mail"
write_setup "$d/sdir" ZORDAX 0
printf '%s' "$OTHER" >"$d/mail/mail.in"
{ export_request 1; export_request 2; } >"$d/fwd/ZORDAX.FWD"
batch "$d" TALVORIN="$dying"
check "batch talvorin-killed: half a reply waits" test -e "$d/sdir/ZORDAX.OUT"
export_request 3 >"$d/fwd/ZORDAX.FWD"
batch "$d"
expect_batch_answered "$d" "batch talvorin-killed" 1 2 3

# No setup file: the requests wait in ZORDAX.IN, new exports are added to its
# end (a run killed right after that adds nothing twice), and all are
# answered in order once the setup is there.
d="$SCRATCH/batch-merge"
mkdir -p "$d/sdir" "$d/fwd" "$d/mail"
printf '%s' "$OTHER" >"$d/mail/mail.in"
export_request 1 >"$d/fwd/ZORDAX.FWD"
batch "$d"
check "batch no setup: request kept" test -e "$d/sdir/ZORDAX.IN"
export_request 2 >"$d/fwd/ZORDAX.FWD"
batch "$d" TALVORIN_GLUE_CRASH_AT=after-merge
check "batch after-merge: the run was killed there" test $? -eq 137
write_setup "$d/sdir" ZORDAX 0
batch "$d"
expect_batch_answered "$d" "batch after-merge" 1 2

# An import file that the BBS has taken in meanwhile is made anew, and the
# rename really replaces it (a reader with the old file open keeps the old).
d="$SCRATCH/batch-no-import"
mkdir -p "$d/sdir" "$d/fwd" "$d/mail"
write_setup "$d/sdir" ZORDAX 0
export_request 1 >"$d/fwd/ZORDAX.FWD"
batch "$d"
export_request 1 >"$d/expected.in"
reference_replies "$TALVORIN_BIN" "$d/sdir" "$d/expected.in" "$d/expected.out"
same_bytes "batch without import file" "$d/expected.out" "$d/mail/mail.in"
inode=$(stat -c %i "$d/mail/mail.in")
export_request 2 >"$d/fwd/ZORDAX.FWD"
batch "$d"
check "batch: import file replaced by rename" test "$(stat -c %i "$d/mail/mail.in")" != "$inode"
check "batch: nothing to do is no error" batch "$d"

finish glue_test
