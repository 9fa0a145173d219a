#!/usr/bin/perl
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# Integration tests: cut a file of messages in BBS import form into one set of
# files per message.
#
# Usage: split_messages.pl MESSAGE-FILE OUT-DIR
#
# A message is a send line ("S" + type, addressee, "<", sender), a title line,
# body lines and "/EX"; empty lines between messages are passed over. For
# message number N (from 1) it writes OUT-DIR/N.send, N.title (the lines
# without their line end) and N.body: the body lines, each ended by CR LF, the
# way the fbb BBS stores a message it imports. Prints the number of messages.
use strict;
use warnings;

my ($file, $out) = @ARGV;
open(my $in, '<:raw', $file) or die "$file: $!\n";
my @lines = map { s/\r?\n\z//r } <$in>;
close $in;

my $n = 0;
my $i = 0;
while ($i < @lines) {
  if ($lines[$i] !~ /^S/) { $i++; next; }
  $n++;
  my $send = $lines[$i++];
  my $title = $i < @lines ? $lines[$i++] : '';
  my $body = '';
  while ($i < @lines && $lines[$i] !~ /^\/EX\s*$/i) {
    $body .= $lines[$i++] . "\r\n";
  }
  $i++;
  for (["send", "$send\n"], ["title", "$title\n"], ["body", $body]) {
    open(my $o, '>:raw', "$out/$n.$_->[0]") or die "$out: $!\n";
    print $o $_->[1];
    close $o;
  }
}
print "$n\n";
