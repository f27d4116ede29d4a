"""Runs a program on a terminal of its own, waits for PROMPT, sends it
SIGNAL, and tells whether the terminal echoes again once it has ended.

    signal_at_prompt.py PROMPT SIGNAL -- PROGRAM [ARG ...]

Exits 0 when the terminal echoes, 1 when echo is still off, 2 when the
prompt never came.
"""
import os
import pty
import select
import signal
import sys
import termios

split = sys.argv.index("--")
prompt, signal_name = sys.argv[1].encode(), sys.argv[2]
command = sys.argv[split + 1:]

pid, terminal = pty.fork()
if pid == 0:
    os.execvp(command[0], command)

shown = b""
while prompt not in shown:
    ready, _, _ = select.select([terminal], [], [], 30)
    if not ready:
        os.kill(pid, signal.SIGKILL)
        sys.stderr.write("no prompt; shown: %r\n" % shown)
        sys.exit(2)
    try:
        shown += os.read(terminal, 4096)
    except OSError:
        sys.stderr.write("ended before the prompt; shown: %r\n" % shown)
        sys.exit(2)
# The prompt is written once echo is off.
os.kill(pid, getattr(signal, signal_name))
os.waitpid(pid, 0)
echo = termios.tcgetattr(terminal)[3] & termios.ECHO
sys.exit(0 if echo else 1)
