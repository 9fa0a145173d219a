#!/usr/bin/env bash
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The HTML page of talvorin-report in a real headless Chromium, on logs that the real server
# wrote (three days, one day, 45 days): no console message (the page's content security policy
# would report anything it tried to fetch or run), every chart drawn (its SVG and its bars
# present with a size above zero), on a 1024-pixel screen and on a phone (390 pixels): no
# sideways scrolling of the page or of a table, every text at least 11 pixels high, no chart
# text cut off at the chart's edge, a date under every day or every few days without two
# overlapping, and no day's bar wider than a fifth of its chart; screenshots of the three-day
# page kept in OUTPUT_DIR. Skipped (77) when Chromium is not installed (TALVORIN_CHROMIUM names it when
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
rm -f TALVO.LOG ERROR.LOG
# Runs of both servers at the times given: ZORDAX with a database, QTH without.
runs() {
  local when
  for when in "$@"; do
    cp requests ZORDAX.IN
    faketime -f "$when" "$server" >/dev/null 2>&1 </dev/null
    cp qth QTH.IN && faketime -f "$when" "$server" /:QTH >/dev/null 2>&1 </dev/null
  done
}
runs '2026-12-20 08:05:00'
"$report" --format html >one-day.html || fail "talvorin-report --format html failed (one day)"
runs '2026-12-21 19:30:00' '2026-12-22 10:11:12'
"$report" --format html >report.html || fail "talvorin-report --format html failed"
cp report.html "$output/report.html"
mv TALVO.LOG TALVO.LOG.three
for day in $(seq 0 44); do runs "$(date -u -d "2026-11-01 +$day days" '+%F 12:00:00')"; done
"$report" --format html >many-days.html || fail "talvorin-report --format html failed (45 days)"
mv TALVO.LOG.three TALVO.LOG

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

# Each page measured in a frame of the width asked for (a headless window is at least 500
# pixels wide), by a page around it that reads the frame's document (files may read files
# here), so the page itself runs no script and keeps its policy.
grep -q "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';" report.html ||
  fail "the page has no content security policy"
cat >measure.js <<'SCRIPT'
function measure(win) {
  var document = win.document, lines = [];
  var smallest = 1000, smallestHtml = 1000, clipped = 0;
  document.querySelectorAll("svg").forEach(function (svg) {
    var box = svg.getBoundingClientRect();
    var bars = svg.querySelectorAll("rect:not(.frame)");
    var drawn = 0, widest = 0;
    bars.forEach(function (bar) {
      var b = bar.getBoundingClientRect();
      if (b.width > 0 && b.height > 0) drawn++;
      widest = Math.max(widest, b.width);
    });
    var labels = [];
    svg.querySelectorAll("text").forEach(function (text) {
      var size = parseFloat(win.getComputedStyle(text).fontSize) * text.getScreenCTM().a;
      smallest = Math.min(smallest, size);
      var t = text.getBoundingClientRect();
      if (t.left < box.left - 0.5 || t.right > box.right + 0.5) clipped++;
      if (/^\d\d-\d\d$/.test(text.textContent)) labels.push(t);
    });
    labels.sort(function (a, b) { return a.left - b.left; });
    var overlaps = 0;
    for (var i = 1; i < labels.length; i++) if (labels[i].left < labels[i - 1].right) overlaps++;
    lines.push("chart " + svg.id + " " + Math.round(box.width) + " " + Math.round(box.height) +
               " " + drawn + " " + bars.length + " " + Math.round(widest) + " " + labels.length +
               " " + overlaps);
  });
  document.querySelectorAll("body *").forEach(function (element) {
    if (element.closest("svg")) return;
    for (var node = element.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === 3 && node.textContent.trim() !== "") {
        smallestHtml = Math.min(smallestHtml, parseFloat(win.getComputedStyle(element).fontSize));
      }
    }
  });
  var tables = 0;
  document.querySelectorAll("table").forEach(function (table) {
    tables = Math.max(tables, table.scrollWidth - table.clientWidth,
                      table.getBoundingClientRect().right - document.body.clientWidth);
  });
  lines.push("viewport " + win.innerWidth);
  lines.push("text " + Math.floor(smallest * 10) / 10 + " " + Math.floor(smallestHtml * 10) / 10 +
             " " + clipped);
  lines.push("overflow " + (document.documentElement.scrollWidth - win.innerWidth) + " " +
             Math.ceil(tables));
  return lines.join("\n");
}
SCRIPT
# measure PAGE DAYS: the page, which has DAYS days, at both sizes.
measure() {
  local page=$1 days=$2 width measured chart_width height drawn bars widest labels overlaps
  for width in 1024 390; do
    {
      printf '<!DOCTYPE html>\n<html><body style="margin:0"><pre id="measured"></pre>\n<script>\n'
      cat measure.js
      printf 'var frame = document.createElement("iframe");\n'
      printf 'frame.width = "%s"; frame.height = "800"; frame.style.border = "0";\n' "$width"
      printf 'frame.onload = function () {\n'
      printf '  document.getElementById("measured").textContent = measure(frame.contentWindow);\n'
      printf '};\nframe.src = "%s";\ndocument.body.appendChild(frame);\n</script></body></html>\n' "$page"
    } >measured.html
    browse --window-size=1100,900 --allow-file-access-from-files --dump-dom \
      "file://$work/measured.html" >"$work/dom.html" 2>"$work/dom.err"
    messages=$(console_messages "$work/dom.err")
    [ -z "$messages" ] || fail "$page: console messages at $width:"$'\n'"$messages"
    measured=$(sed -n '/<pre id="measured">/,/<\/pre>/p' "$work/dom.html" | sed 's/<[^>]*>//g')
    [ "$(sed -n 's/^viewport //p' <<<"$measured")" = "$width" ] ||
      fail "$page: not measured at $width px (${measured:-nothing measured})"
    for chart in days hours outcomes; do
      read -r _ _ chart_width height drawn bars widest labels overlaps \
        <<<"$(grep "^chart $chart " <<<"$measured")"
      [ "${chart_width:-0}" -gt 0 ] && [ "${height:-0}" -gt 0 ] ||
        fail "$page: chart $chart not drawn at $width (${chart_width:-none} x ${height:-none})"
      [ "${bars:-0}" -gt 0 ] && [ "$drawn" = "$bars" ] ||
        fail "$page: chart $chart at $width: ${drawn:-0} of ${bars:-0} bars drawn"
      [ "$chart" = days ] || continue
      [ "$((${widest:-0} * 5))" -le "${chart_width:-0}" ] ||
        fail "$page: a day's bar is $widest of $chart_width px wide at $width"
      [ "${overlaps:-1}" = 0 ] || fail "$page: $overlaps dates overlap at $width"
      # Every day named when there are few of them, else at least four dates.
      want=$((days < 6 ? days : 4))
      [ "${labels:-0}" -ge "$want" ] || fail "$page: ${labels:-0} dates under $days days at $width"
    done
    [ "$(grep -c '^chart ' <<<"$measured")" = 3 ] || fail "$page: not three charts at $width"
    read -r _ svg_text html_text clipped <<<"$(grep '^text ' <<<"$measured")"
    awk -v s="${svg_text:-0}" -v h="${html_text:-0}" 'BEGIN { exit !(s >= 11 && h >= 11) }' ||
      fail "$page: text of ${svg_text:-?} px in a chart, ${html_text:-?} px on the page at $width"
    [ "${clipped:-1}" = 0 ] || fail "$page: $clipped chart texts cut off at $width"
    read -r _ overflow tables <<<"$(grep '^overflow ' <<<"$measured")"
    [ "${overflow:-1}" -le 0 ] || fail "$page: the page scrolls sideways by $overflow px at $width"
    [ "${tables:-1}" -le 0 ] || fail "$page: a table is $tables px wider than the page at $width"
  done
}
measure report.html 3
measure one-day.html 1
measure many-days.html 45
echo "screenshots: $output/report-1024.png $output/report-390.png"
if [ "$status" = 0 ]; then
  rm -rf "$work"
else
  echo "the directory is left in $work" >&2
fi
exit "$status"
