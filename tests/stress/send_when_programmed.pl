#!/usr/bin/perl
# The device's side of one run on a cable: waits until the reader's end of the line is at 9600
# baud (the run has programmed its port) and at once sends one field with CR, as one burst or one
# byte a millisecond.
#
#   send_when_programmed.pl READER_END SENDER_END burst|paced FIELD
#
# Prints "ready" once it holds both ends; exit status 0 once sent, 1 when the line was not
# programmed within 20 seconds.
use strict;
use warnings;
use Fcntl;
use POSIX qw(:termios_h);
use Time::HiRes qw(usleep time);

my ($readerEnd, $senderEnd, $pace, $field) = @ARGV;
die "usage: $0 READER_END SENDER_END burst|paced FIELD\n" unless defined $field;

# Opened before the run starts: the exclusive mode it takes keeps new opens out, not this one.
sysopen(my $reader, $readerEnd, O_RDONLY | O_NOCTTY | O_NONBLOCK) or die "$readerEnd: $!\n";
sysopen(my $sender, $senderEnd, O_WRONLY | O_NOCTTY) or die "$senderEnd: $!\n";
$| = 1;
print "ready\n";  # the run may start now
my $settings = POSIX::Termios->new;
my $deadline = time + 20;
for (;;) {
  last if $settings->getattr(fileno($reader)) && $settings->getospeed == B9600;
  exit 1 if time > $deadline;
  usleep(100);
}
my $bytes = "$field\r";
if ($pace eq 'burst') {
  syswrite($sender, $bytes) == length($bytes) or die "write: $!\n";
} else {
  for my $byte (split //, $bytes) {
    syswrite($sender, $byte) == 1 or die "write: $!\n";
    usleep(1000);
  }
}
exit 0;
