#!/usr/bin/perl
# Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
# What became of every request of a station after a run that failed or was killed, judged
# against the station before (STATION) and after a run that went through (BASELINE):
#
#   request_fates.pl [--complete] [--same] STATION BASELINE RESULT
#   request_fates.pl --anew NEW_BASELINE STATION BASELINE RESULT
#
# Every request must be answered once, in request order (in the reply file or a hold file), or
# still be in the request file (with a progress file that marks the answered ones as done), or be
# in the failed-requests file, from the first unanswered request's header on; the reply and hold
# files hold whole messages only, and the activity log whole entries. With --complete every
# request must be answered and nothing may be left; with --same each reply must be the
# baseline's, dates, times and the rotating trailer line aside (a kill may leave the rotation one
# ahead). With --anew, the request file was written anew after a killed run (rewritten in
# place, or made again, maybe on the inode just freed), and NEW_BASELINE is what a run that
# went through leaves on the station with the new request file: each output must hold after
# the station's bytes whole replies of the killed run (the first ones of BASELINE's, as they
# stand there) and then every reply of NEW_BASELINE's, the log likewise (with at most one entry
# that says the run started from the beginning), and nothing may be left. Prints one line per
# violation; exits 0.
use strict;
use warnings;

my ($complete, $same, $anew) = (0, 0, undef);
while (@ARGV && $ARGV[0] =~ /^--/) {
  my $option = shift @ARGV;
  $complete = 1 if $option eq '--complete';
  $same = 1 if $option eq '--same';
  $anew = shift @ARGV if $option eq '--anew';
}
my ($station, $baseline, $result) = @ARGV;
my $request_file = 'ZORDAX.IN';
my $log_file = 'TALVO.LOG';
my $hyphens = '-' x 66;

sub slurp {
  my ($path) = @_;
  open(my $fh, '<:raw', $path) or return undef;
  local $/;
  my $bytes = <$fh>;
  close $fh;
  return $bytes // '';
}

# What a file gained over the station's file of that name.
sub added {
  my ($dir, $name) = @_;
  my $before = slurp("$station/$name") // '';
  my $after = slurp("$dir/$name") // '';
  return undef if substr($after, 0, length $before) ne $before;
  return substr($after, length $before);
}

my @trailers = split /\r\n/, (slurp("$station/ROTATE.TRL") // '');
shift @trailers;
my %trailer = map { $_ => 1 } grep { length } @trailers;

# A reply as it is compared: dates and times as placeholders, rotating trailer lines left out.
sub normal {
  my ($text) = @_;
  $text =~ s/\d\d-\d\d-\d{4}/MM-DD-YYYY/g;
  $text =~ s/\d\d:\d\d:\d\d/HH:MM:SS/g;
  return join '', map { $trailer{substr($_, 0, -2)} ? '' : $_ } ($text =~ /[^\n]*\n|[^\n]+$/g);
}

# The replies in the bytes an output file gained: each is its messages, from the send line (and
# the two empty lines a database reply puts before it) to "/EX"; continuation parts belong to the
# reply before them. undef when the bytes are not whole messages.
sub replies {
  my ($bytes) = @_;
  my @replies;
  while (length $bytes) {
    # A send line inside a message is a message cut short and another after it.
    $bytes =~ /\A((?:\r\n\r\n)?SP ([^\r\n]*)\r\n([^\r\n]*)\r\n(?:(?!SP \S+ < )[^\r\n]*\r\n)*?\/EX\r\n)/s
      or return undef;
    my ($message, $send, $title) = ($1, $2, $3);
    $bytes = substr($bytes, length $message);
    if (@replies && $title =~ /^(Talsplit|Split) #/) {
      $replies[-1]{text} .= $message;
    } else {
      (my $about = $title) =~ s/^.*? > //;
      push @replies, {send => uc $send, about => $about, text => $message};
    }
  }
  return \@replies;
}

my @problems;
sub problem { push @problems, @_; }

# The entry of a run that began the request file again from its start.
my $restarted = "*** Talvorin restarted $request_file at its beginning: not proven the file a "
  . "killed run left\r\n$hyphens\r\n";

# Where the newest whole record of a progress file's bytes (the highest count) says the next
# request begins; undef when it holds none.
sub progress_next {
  my ($bytes) = @_;
  my ($newest, $next);
  while ($bytes =~ /TALVORIN PROGRESS /g) {
    my $record = substr($bytes, $-[0]);
    while ($record =~ /\nend (\d+) [0-9a-f]{16}\n/g) {
      next unless $1 == $-[0] + 1;
      my $text = substr($record, 0, $1);
      my ($count) = $text =~ /^sequence (\d+)$/m;
      $count //= 0;
      if (!defined $newest || $count > $newest) {
        $newest = $count;
        ($next) = $text =~ /^next (\d+) /m;
      }
      last;
    }
  }
  return $next;
}

if (defined $anew) {
  opendir(my $dh, $result) or die "no result $result";
  my @files = sort grep { /\.OUT$/ || $_ eq $log_file } readdir $dh;
  closedir $dh;
  for my $file (@files) {
    my $got = added($result, $file);
    if (!defined $got) {
      problem("$file lost what it held before the run");
      next;
    }
    $got = normal($got);
    my $old = normal(added($baseline, $file) // '');
    my $new = normal(added($anew, $file) // '');
    if (substr($got, -length $new) ne $new || length $got < length $new) {
      problem("$file does not end in the replies to the new request file");
      next;
    }
    my $before = substr($got, 0, length($got) - length $new);
    if ($file eq $log_file) {
      $before =~ s/\Q$restarted\E\z//;
      problem("$log_file holds a torn entry or one twice")
        unless substr($old, 0, length $before) eq $before
        && $before =~ /\A(?:[^\r\n]*\r\n\Q$hyphens\E\r\n)*\z/;
    } elsif (substr($old, 0, length $before) ne $before || !replies($before)) {
      problem("$file holds part of a message, or replies beyond those of the killed run");
    }
  }
  for my $left ("$request_file", "$request_file.progress", "$request_file.failed") {
    problem("$left is still there") if -e "$result/$left";
  }
  print "$_\n" for @problems;
  exit 0;
}

# Where each request's header line begins in the request file, and its subject.
my $requests = slurp("$station/$request_file");
my (@headers, @calls, @subjects);
while ($requests =~ /^S[PB] \S+ < (\S+) [^\n]*\n([^\r\n]*)/mg) {
  push @headers, $-[0];
  push @calls, uc $1;
  push @subjects, uc $2;
}
my $count = @headers;

# True when a reply is about request $i: the information service's titles name no subject.
sub about_request {
  my ($reply, $i) = @_;
  my $subject = $subjects[$i];
  return 1 if $reply->{about} eq $subject;
  return ($reply->{about} =~ /^(Sent )?Information$/) && $subject =~ /^\s*(I|INFO)?\s*$/;
}

# How the baseline answered each request, and in which output file.
opendir(my $dh, $baseline) or die "no baseline $baseline";
my @outputs = sort grep { /\.OUT$/ } readdir $dh;
closedir $dh;
my (%base, %cursor, @answer);
for my $file (@outputs) {
  $base{$file} = replies(added($baseline, $file) // '') or die "baseline $file is not whole";
  $cursor{$file} = 0;
}
for my $i (0 .. $count - 1) {
  my ($file) = grep {
    my $next = $base{$_}[$cursor{$_}];
    $next && $next->{send} =~ /^\Q$calls[$i]\E(?:@\S*)? < / && about_request($next, $i)
  } @outputs;
  die "the baseline has no reply to request " . ($i + 1) unless $file;
  $answer[$i] = $base{$file}[$cursor{$file}++];
}

# The replies of the result, matched to the requests in order.
my (%got, %at);
for my $file (@outputs) {
  my $bytes = added($result, $file);
  if (!defined $bytes) {
    problem("$file lost what it held before the run");
    $bytes = '';
  }
  $got{$file} = replies($bytes);
  if (!$got{$file}) {
    problem("$file holds part of a message");
    $got{$file} = [];
  }
  $at{$file} = 0;
}
# A request may be answered in another output than the baseline's (a split table that could not
# be read holds nobody back), but in request order within each.
my $answered = 0;
for my $i (0 .. $count - 1) {
  my $want = $answer[$i];
  my ($file) = grep {
    my $next = $got{$_}[$at{$_}];
    $next && $next->{send} eq $want->{send} && about_request($next, $i)
  } @outputs;
  last unless $file;
  if ($same && normal($got{$file}[$at{$file}]{text}) ne normal($want->{text})) {
    problem("request " . ($i + 1) . " is answered otherwise than in a run that went through");
  }
  $at{$file}++;
  $answered++;
}
for my $file (@outputs) {
  my $left = @{$got{$file}} - $at{$file};
  problem("$file holds $left reply(s) beyond those to the first $answered request(s): answered twice or out of turn")
    if $left > 0;
}

# The activity log: whole entries, one for each request answered (one may lack its entry when
# appending it was what failed), and at most one that says a run began the request file again:
# a run killed before it recorded any progress leaves no record to read.
my $log = added($result, $log_file);
$log =~ s/(\A|\n)\Q$restarted\E/$1/ if defined $log;
if (!defined $log) {
  problem("$log_file lost what it held before the run");
} elsif ($log !~ /\A(?:[^\r\n]*\r\n\Q$hyphens\E\r\n)*\z/) {
  problem("$log_file holds a torn entry");
} else {
  my $entries = () = $log =~ /\r\n\Q$hyphens\E\r\n/g;
  problem("$log_file holds $entries entries, for $answered answers")
    unless $entries == $answered || (!$same && $entries == $answered - 1);
}

my $in = slurp("$result/$request_file");
my $failed = slurp("$result/$request_file.failed") // '';
my $progress = slurp("$result/$request_file.progress");
if ($complete) {
  problem("only $answered of $count requests answered") if $answered < $count;
  problem("$request_file is still there") if defined $in;
  # A progress file may be left when its deletion, right after the request file's, failed or
  # was killed: it names a file that is gone, and the next run drops it.
  problem("requests kept in $request_file.failed") if length $failed;
} elsif (defined $in) {
  # The rest waits in the request file; the answered ones must not be answered again.
  problem("$request_file changed") if $in ne $requests;
  problem("$request_file.failed holds requests that the request file keeps too") if length $failed;
  if ($answered > 0) {
    my $next = progress_next($progress // '');
    my $first_left = $answered < $count ? $headers[$answered] : length $requests;
    if (!defined $next) {
      problem("$request_file kept without a progress file after $answered request(s) answered");
    } elsif ($next <= $headers[$answered - 1] || $next > $first_left) {
      problem("the progress file's place $next is not after request $answered");
    }
  }
} else {
  # A progress file left behind (its deletion made to fail) names a file that is gone: harmless.
  my $kept = $answered < $count ? substr($requests, $headers[$answered]) : '';
  if ($failed ne $kept) {
    my $what = length $kept ? "the requests from " . ($answered + 1) . " on" : "nothing";
    problem("$request_file.failed does not hold $what: " .
            ($answered < $count && !length $failed ? "requests lost" : "it holds " . length($failed) . " bytes"));
  }
}
print "$_\n" for @problems;
