#!/usr/bin/env python3
# One fault: the child reads its parent's ID before the pause.
import os, sys, time
print("Current Process ID is : %d" % os.getpid())
print("[ Forking Child Process ... ] ")
sys.stdout.flush()
try:
    pid = os.fork()
except OSError:
    sys.exit(255)
if pid == 0:
    parent = os.getppid()
    print("Child Process is Sleeping ...", end="", flush=True)
    time.sleep(5)
    print("\nOrphan Child's Parent ID : %d" % parent, end="")
    sys.exit(0)
print("Parent Process Completed ...", end="")
