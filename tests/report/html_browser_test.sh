#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The HTML page of talvorin-report in a real headless Chromium, on a log that the real server
# wrote: no console message (the page's content security policy would report anything it
# tried to fetch or run), every chart drawn (its SVG and its bars present with a size above
# zero), no sideways scrolling on a 1024-pixel screen or a phone, and screenshots of both kept
# in OUTPUT_DIR. Skipped (77) when Chromium is not installed (TALVORIN_CHROMIUM names it when
# it is not on PATH as chromium).
# Usage: html_browser_test.sh TALVORIN TALVORIN_REPORT EXAMPLE_BBS_DIRECTORY OUTPUT_DIR
set -uo pipefail
server=$(realpath "$1")
report=$(realpath "$2")
example=$(realpath "$3")
output=$(mkdir -p "$4" && realpath "$4")
browser=${TALVORIN_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$browser" ] || [ ! -x "$browser" ]; then
  echo "SKIP: Chromium is not installed (apt-get install chromium, or set TALVORIN_CHROMIUM)"
  exit 77
fi
work=$(mktemp -d /tmp/talvorin-report-html.XXXXXX)
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
export LC_ALL=C TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0

cp -a "$example/." "$work/"
cd "$work" || exit 1
cp ZORDAX.IN requests && cp QTH.IN qth
for when in '2026-12-20 08:05:00' '2026-12-21 19:30:00' '2026-12-22 10:11:12'; do
  cp requests ZORDAX.IN
  faketime -f "$when" "$server" >/dev/null 2>&1 </dev/null
  cp qth QTH.IN && faketime -f "$when" "$server" /:QTH >/dev/null 2>&1 </dev/null
done
"$report" --format html >report.html || fail "talvorin-report --format html failed"
cp report.html "$output/report.html"

# One browser run, on a fresh profile, that may reach nothing.
browse() {
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  local sandbox=()
  [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
  timeout 120 "$browser" --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "${sandbox[@]}" --enable-logging=stderr --v=0 "$@"
}
console_messages() { grep -E ':CONSOLE[:(]' "$1" || true; }

# The page as it stands: its screenshots, and no console message.
for size in 1024,2400 390,3000; do
  shot=$output/report-${size%%,*}.png
  rm -f "$shot"
  browse --window-size="$size" --hide-scrollbars --screenshot="$shot" "file://$work/report.html" \
    >/dev/null 2>"$work/shot.err"
  [ -s "$shot" ] || { tail -n 5 "$work/shot.err" >&2; fail "no screenshot at $size"; }
  messages=$(console_messages "$work/shot.err")
  [ -z "$messages" ] || fail "console messages at $size:"$'\n'"$messages"
done

# A copy with a measuring step: the policy lets this one inline script run, which writes the
# size of every chart and of its bars into the page for --dump-dom.
sed 's|default-src '"'"'none'"'"';|default-src '"'"'none'"'"'; script-src '"'"'unsafe-inline'"'"';|' \
  report.html >measured.html
grep -q "script-src 'unsafe-inline'" measured.html || fail "the page has no content security policy"
cat >measure.js <<'SCRIPT'
<script>
(function () {
  var lines = [];
  document.querySelectorAll("svg").forEach(function (svg) {
    var box = svg.getBoundingClientRect();
    var bars = svg.querySelectorAll("rect:not(.frame)");
    var drawn = 0;
    bars.forEach(function (bar) {
      var b = bar.getBoundingClientRect();
      if (b.width > 0 && b.height > 0) drawn++;
    });
    lines.push("chart " + svg.id + " " + Math.round(box.width) + " " + Math.round(box.height) +
               " " + drawn + " " + bars.length);
  });
  lines.push("overflow " + (document.documentElement.scrollWidth - window.innerWidth));
  var out = document.createElement("pre");
  out.id = "measured";
  out.textContent = lines.join("\n");
  document.body.appendChild(out);
})();
</script>
SCRIPT
sed -i '/<\/body>/{
r measure.js
N
}' measured.html
grep -q 'id = "measured"' measured.html || fail "the measuring step was not added"
for size in 1024,800 390,800; do
  browse --window-size="$size" --dump-dom "file://$work/measured.html" >"$work/dom.html" \
    2>"$work/dom.err"
  messages=$(console_messages "$work/dom.err")
  [ -z "$messages" ] || fail "console messages at $size:"$'\n'"$messages"
  measured=$(sed -n '/<pre id="measured">/,/<\/pre>/p' "$work/dom.html" |
    sed 's/<[^>]*>//g')
  for chart in days hours outcomes; do
    read -r _ _ width height drawn bars <<<"$(grep "^chart $chart " <<<"$measured")"
    [ "${width:-0}" -gt 0 ] && [ "${height:-0}" -gt 0 ] ||
      fail "chart $chart not drawn at $size (${width:-none} x ${height:-none})"
    [ "${bars:-0}" -gt 0 ] && [ "$drawn" = "$bars" ] ||
      fail "chart $chart at $size: ${drawn:-0} of ${bars:-0} bars drawn"
  done
  [ "$(grep -c '^chart ' <<<"$measured")" = 3 ] || fail "not three charts at $size"
  overflow=$(sed -n 's/^overflow //p' <<<"$measured")
  [ "${overflow:-1}" -le 0 ] || fail "the page scrolls sideways by $overflow px at $size"
done
echo "screenshots: $output/report-1024.png $output/report-390.png"
if [ "$status" = 0 ]; then
  rm -rf "$work"
else
  echo "the directory is left in $work" >&2
fi
exit "$status"
