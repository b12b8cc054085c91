#!/usr/bin/env ruby
# One fault: the child loops through its pause instead of sleeping.
$stdout.sync = true
print "Current Process ID is : #{Process.pid}\n"
print "[ Forking Child Process ... ] \n"
pid = fork
if pid.nil?
  print "Child Process is Sleeping ..."
  finish = Time.now + 5
  while Time.now < finish
  end
  print "\nOrphan Child's Parent ID : #{Process.ppid}"
  exit 0
end
print "Parent Process Completed ..."
