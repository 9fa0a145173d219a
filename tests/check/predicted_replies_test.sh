#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The replies talvorin-check predicts are the bytes talvorin then writes. On every end-to-end
# case that has a request file, under the case's command line, environment and frozen clock:
# the checker's predicted replies, taken from its JSON report and joined per file in the order
# of the requests, must be exactly what the run then appends to each reply and hold file.
# A request that a run does not answer whole (the run ends with an execution error first) has
# no prediction, and the run must then write no reply for it.
# Usage: predicted_replies_test.sh TALVORIN_CHECK TALVORIN E2E_CASES
set -u
check=$(realpath "$1")
talvorin=$(realpath "$2")
cases=$(realpath "$3")
work=$(mktemp -d /tmp/talvorin-check-predicted.XXXXXX)
status=0
compared=0

# Writes each predicted reply file of a JSON report into DIR/predicted/, the replies joined in
# the order of the requests.
split_predictions() {
  perl -MJSON::PP -0777 -e '
    my ($json, $dir) = @ARGV;
    open(my $in, "<", $json) or die; local $/; my $report = decode_json(<$in>);
    my %text;
    for my $section (@{$report->{sections}}) {
      next unless $section->{key} eq "requests";
      for my $row (@{$section->{rows}}) {
        next unless exists $row->{line} && defined $row->{reply_file};
        $text{$row->{reply_file}} .= $row->{reply_text};
      }
    }
    mkdir "$dir/predicted";
    for my $file (keys %text) {
      open(my $out, ">:raw", "$dir/predicted/$file") or die;
      print $out pack("C*", map { ord } split //, $text{$file});  # the bytes, as Latin-1
    }' "$1" "$2"
}

for case_dir in "$cases"/*/; do
  name=$(basename "$case_dir")
  [ -n "$(find "$case_dir/in" -maxdepth 1 -iname '*.IN' -print -quit)" ] || continue
  [ -f "$case_dir/wrap" ] && continue  # a run under limits of its own (low memory, say)
  # talvorin --help and --version answer without a run.
  [ -f "$case_dir/args" ] && grep -qxE -- '--help|--version' "$case_dir/args" &&
    [ "$(wc -l <"$case_dir/args")" -eq 1 ] && continue
  dir=$work/$name
  mkdir -p "$dir/run"
  cp -a "$case_dir/in/." "$dir/run/"
  rm -f "$dir/run/.keep"
  [ -f "$case_dir/prepare" ] && (cd "$dir/run" && bash "$case_dir/prepare")
  args=()
  [ -f "$case_dir/args" ] && mapfile -t args <"$case_dir/args"
  envs=()
  [ -f "$case_dir/env" ] && mapfile -t envs <"$case_dir/env"
  frozen() {
    (cd "$dir/run" && env -i PATH="$PATH" LC_ALL=C TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0 \
      "${envs[@]}" faketime -f '2026-12-22 10:11:12' "$@" </dev/null)
  }
  frozen "$check" --json -- "${args[@]}" >"$dir/report.json" 2>/dev/null
  if ! split_predictions "$dir/report.json" "$dir"; then
    echo "FAIL $name: the JSON report does not parse"
    status=1
    continue
  fi
  mkdir "$dir/before"
  cp -a "$dir/run/." "$dir/before/"
  frozen "$talvorin" "${args[@]}" >/dev/null 2>&1
  chmod -R u+rwX "$dir" 2>/dev/null
  for predicted in "$dir"/predicted/*; do
    [ -e "$predicted" ] || continue
    file=$(basename "$predicted")
    size=$(stat -c %s "$dir/before/$file" 2>/dev/null || echo 0)
    if ! cmp -s "$predicted" <(tail -c +$((size + 1)) "$dir/run/$file" 2>/dev/null); then
      echo "FAIL $name: the predicted replies in $file differ from what talvorin wrote"
      status=1
    fi
  done
  # And nothing was written to a reply or hold file that no prediction named.
  for written in "$dir"/run/*.OUT "$dir"/run/*.out; do
    [ -f "$written" ] || continue
    file=$(basename "$written")
    [ -e "$dir/predicted/$file" ] && continue
    if ! cmp -s "$written" "$dir/before/$file" 2>/dev/null; then
      echo "FAIL $name: talvorin wrote to $file, which no prediction named"
      status=1
    fi
  done
  compared=$((compared + 1))
done
if [ "$status" -eq 0 ]; then
  rm -rf "$work"
  echo "predicted replies: byte for byte what talvorin wrote, in $compared end-to-end cases"
else
  echo "  the cases have been left in $work"
fi
exit "$status"
