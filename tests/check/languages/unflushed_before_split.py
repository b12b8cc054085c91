#!/usr/bin/env python3
# One fault where a course asks for the flush: messages 1 and 2 are not flushed before the split.
import os, sys, time
print("Current Process ID is : %d" % os.getpid())
print("[ Forking Child Process ... ] ")
if os.fork() == 0:
    print("Child Process is Sleeping ...", end="", flush=True)
    time.sleep(5)
    print("\nOrphan Child's Parent ID : %d" % os.getppid(), end="")
    sys.exit(0)
print("Parent Process Completed ...", end="")
