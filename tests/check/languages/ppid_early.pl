#!/usr/bin/perl
# One fault: the child reads its parent's ID before the pause.
use strict;
use warnings;
print "Current Process ID is : $$\n";
print "[ Forking Child Process ... ] \n";
STDOUT->flush();
my $pid = fork;
exit(255) unless defined $pid;
if ($pid == 0) {
    my $parent = getppid();
    print "Child Process is Sleeping ...";
    STDOUT->flush();
    sleep 5;
    print "\nOrphan Child's Parent ID : $parent";
    exit 0;
}
print "Parent Process Completed ...";
