#!/usr/bin/env ruby
# One fault: the child writes messages 1 and 2 again.
$stdout.sync = true
me = Process.pid
print "Current Process ID is : #{Process.pid}\n"
print "[ Forking Child Process ... ] \n"
pid = fork
if pid.nil?
  print "Child Process is Sleeping ..."
  print "Current Process ID is : #{me}\n"
  print "[ Forking Child Process ... ] \n"
  sleep 5
  print "\nOrphan Child's Parent ID : #{Process.ppid}"
  exit 0
end
print "Parent Process Completed ..."
