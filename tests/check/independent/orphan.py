#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A learner's version in Python: os.write goes straight to the descriptor,
# so nothing sits in a buffer for the child to write again.
import os
import time

os.write(1, b"Current Process ID is : %d\n" % os.getpid())
os.write(1, b"[ Forking Child Process ... ] \n")
try:
    child = os.fork()
except OSError:
    os._exit(255)
if child == 0:
    os.write(1, b"Child Process is Sleeping ...")
    time.sleep(5)
    os.write(1, b"\nOrphan Child's Parent ID : %d" % os.getppid())
else:
    os.write(1, b"Parent Process Completed ...")
