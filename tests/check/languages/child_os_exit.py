#!/usr/bin/env python3
# One fault: the child ends with os._exit, its texts unflushed.
import os, sys, time
print("Current Process ID is : %d" % os.getpid())
print("[ Forking Child Process ... ] ")
sys.stdout.flush()
if os.fork() == 0:
    print("Child Process is Sleeping ...", end="")
    time.sleep(5)
    print("\nOrphan Child's Parent ID : %d" % os.getppid(), end="")
    os._exit(0)
print("Parent Process Completed ...", end="")
