#!/usr/bin/perl
# One fault: the child ends with POSIX::_exit, its texts unflushed.
use strict;
use warnings;
use POSIX ();
print "Current Process ID is : $$\n";
print "[ Forking Child Process ... ] \n";
STDOUT->flush();
my $pid = fork;
exit(255) unless defined $pid;
if ($pid == 0) {
    print "Child Process is Sleeping ...";
    sleep 5;
    print "\nOrphan Child's Parent ID : " . getppid();
    POSIX::_exit(0);
    exit 0;
}
print "Parent Process Completed ...";
