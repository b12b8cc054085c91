#!/usr/bin/perl
# One fault: where the split fails it ends with status 1.
use strict;
use warnings;
print "Current Process ID is : $$\n";
print "[ Forking Child Process ... ] \n";
STDOUT->flush();
my $pid = fork;
exit 1 unless defined $pid;
if ($pid == 0) {
    print "Child Process is Sleeping ...";
    STDOUT->flush();
    sleep 5;
    print "\nOrphan Child's Parent ID : " . getppid();
    exit 0;
}
print "Parent Process Completed ...";
