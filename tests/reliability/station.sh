# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# The representative station of the reliability tests: the example BBS directory (every
# service, split replies, a hold file for a held sender, the rotating trailer) as a station
# finds it after earlier runs: replies and a hold file the BBS has not imported yet, an activity
# log and an error log with entries (earlier_runs/), and a callbook file.
#
#   . station.sh; make_station DIR      writes the station into DIR, made when missing
make_station() {
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  mkdir -p "$1"
  cp -a "$here/../../examples/bbs/." "$1/"
  # The other server's requests and the example's own callbook are not the station's.
  rm -f "$1/QTH.IN" "$1/callbook.txt"
  cp -a "$here/earlier_runs/." "$1/"
}
