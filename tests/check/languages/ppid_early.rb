#!/usr/bin/env ruby
# One fault: the child reads its parent's ID before the pause.
$stdout.sync = true
print "Current Process ID is : #{Process.pid}\n"
print "[ Forking Child Process ... ] \n"
if fork.nil?
  parent = Process.ppid
  print "Child Process is Sleeping ..."
  sleep 5
  print "\nOrphan Child's Parent ID : #{parent}"
  exit 0
end
print "Parent Process Completed ..."
