# A news client run as a black box by the server tests: Perl's Net::NNTP
# lists the groups and reads the overview and the last article of each
# group given.
#
#   read.pl PORT GROUP...
#
# Prints "group NAME COUNT FIRST LAST", "over NAME N" and "article NAME N
# MESSAGE-ID" lines; exits 1 on any error.
use strict;
use warnings;
use Net::NNTP;

my ($port, @groups) = @ARGV;
my $nntp = Net::NNTP->new("127.0.0.1", Port => $port, Timeout => 30) or die "connect: $@";
my $active = $nntp->list() or die "list failed";
for my $name (@groups) {
  exists $active->{$name} or die "missing $name";
  my ($count, $first, $last, $group) = $nntp->group($name) or die "group $name failed";
  print "group $name $count $first $last\n";
  my $over = $nntp->xover("$first-$last") or die "xover failed";
  print "over $name $_\n" for sort { $a <=> $b } keys %$over;
  my $article = $nntp->article($last) or die "article failed";
  my ($id) = map { /^Message-ID:\s*(\S+)/i ? $1 : () } @$article;
  print "article $name $last $id\n";
}
$nntp->quit;
