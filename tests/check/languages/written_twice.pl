#!/usr/bin/perl
# One fault: the child writes messages 1 and 2 again.
use strict;
use warnings;
my $me = $$;
print "Current Process ID is : $me\n";
print "[ Forking Child Process ... ] \n";
STDOUT->flush();
my $pid = fork;
exit(255) unless defined $pid;
if ($pid == 0) {
    print "Child Process is Sleeping ...";
    print "Current Process ID is : $me\n";
    print "[ Forking Child Process ... ] \n";
    STDOUT->flush();
    sleep 5;
    print "\nOrphan Child's Parent ID : " . getppid();
    exit 0;
}
print "Parent Process Completed ...";
