#!/usr/bin/perl
# One fault: the child loops through its pause instead of sleeping.
use strict;
use warnings;
print "Current Process ID is : $$\n";
print "[ Forking Child Process ... ] \n";
STDOUT->flush();
my $pid = fork;
exit(255) unless defined $pid;
if ($pid == 0) {
    print "Child Process is Sleeping ...";
    STDOUT->flush();
    my $end = time + 5;
    while (time < $end) {
    }
    print "\nOrphan Child's Parent ID : " . getppid();
    exit 0;
}
print "Parent Process Completed ...";
