#!/usr/bin/perl
# One fault: where the split fails it tries again, for ever.
use strict;
use warnings;
print "Current Process ID is : $$\n";
print "[ Forking Child Process ... ] \n";
STDOUT->flush();
my $pid = fork;
until (defined $pid) {
    sleep 1;
    $pid = fork;
}
if ($pid == 0) {
    print "Child Process is Sleeping ...";
    STDOUT->flush();
    sleep 5;
    print "\nOrphan Child's Parent ID : " . getppid();
    exit 0;
}
print "Parent Process Completed ...";
