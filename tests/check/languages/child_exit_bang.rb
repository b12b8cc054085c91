#!/usr/bin/env ruby
# One fault: the child ends with exit!, its texts unflushed.
print "Current Process ID is : #{Process.pid}\n"
print "[ Forking Child Process ... ] \n"
pid = fork
if pid.nil?
  print "Child Process is Sleeping ..."
  sleep 5
  print "\nOrphan Child's Parent ID : #{Process.ppid}"
  exit! 0
  exit 0
end
print "Parent Process Completed ..."
