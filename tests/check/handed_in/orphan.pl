# SPDX-License-Identifier: MIT
# A learner's version in Perl, with no #! line: the checker runs a .pl
# with perl. $| makes each print a write of its own, so nothing sits in a
# buffer for the child to write again.
use strict;
use warnings;
use POSIX ();

$| = 1;
printf "Current Process ID is : %d\n", $$;
print "[ Forking Child Process ... ] \n";
my $child = fork;
POSIX::_exit(255) unless defined $child;
if ($child == 0) {
    print "Child Process is Sleeping ...";
    sleep 5;
    printf "\nOrphan Child's Parent ID : %d", getppid();
} else {
    print "Parent Process Completed ...";
}
