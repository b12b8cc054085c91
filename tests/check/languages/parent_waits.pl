#!/usr/bin/perl
# One fault: the parent waits for its child.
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
    sleep 5;
    print "\nOrphan Child's Parent ID : " . getppid();
    exit 0;
}
waitpid($pid, 0);
print "Parent Process Completed ...";
