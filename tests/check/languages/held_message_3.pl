#!/usr/bin/perl
# One fault: message 3 waits in the child's buffer until the report (allowed, and noted).
use strict;
use warnings;
print "Current Process ID is : $$\n";
print "[ Forking Child Process ... ] \n";
STDOUT->flush();
my $pid = fork;
exit(255) unless defined $pid;
if ($pid == 0) {
    print "Child Process is Sleeping ...";
    sleep 5;
    print "\nOrphan Child's Parent ID : " . getppid();
    exit 0;
}
print "Parent Process Completed ...";
