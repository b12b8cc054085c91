#!/usr/bin/env python3
# One fault: message 3 waits in the child's buffer until the report (allowed, and noted).
import os, sys, time
print("Current Process ID is : %d" % os.getpid())
print("[ Forking Child Process ... ] ")
sys.stdout.flush()
try:
    pid = os.fork()
except OSError:
    sys.exit(255)
if pid == 0:
    print("Child Process is Sleeping ...", end="")
    time.sleep(5)
    print("\nOrphan Child's Parent ID : %d" % os.getppid(), end="")
    sys.exit(0)
print("Parent Process Completed ...", end="")
