#!/usr/bin/env ruby
# One fault: message 4 ends with a line end.
$stdout.sync = true
print "Current Process ID is : #{Process.pid}\n"
print "[ Forking Child Process ... ] \n"
pid = fork
if pid.nil?
  print "Child Process is Sleeping ..."
  sleep 5
  puts "\nOrphan Child's Parent ID : #{Process.ppid}"
  exit 0
end
print "Parent Process Completed ..."
