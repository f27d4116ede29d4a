"""Runs a program on a terminal of its own and types on it as a user does:
each ANSWER once its PROMPT has shown.

    type_on_terminal.py PROMPT ANSWER [PROMPT ANSWER ...] -- PROGRAM [ARG ...]

Prints what the terminal showed, and exits with the program's status.
"""
import os
import pty
import select
import sys

TIMEOUT = 60  # seconds without output before the program is given up on

split = sys.argv.index("--")
pairs = sys.argv[1:split]
command = sys.argv[split + 1:]
answers = [(pairs[i].encode(), pairs[i + 1].encode() + b"\n") for i in range(0, len(pairs), 2)]

pid, terminal = pty.fork()
if pid == 0:
    os.execvp(command[0], command)

shown = b""
while True:
    ready, _, _ = select.select([terminal], [], [], TIMEOUT)
    if not ready:
        os.kill(pid, 9)
        break
    try:
        chunk = os.read(terminal, 4096)
    except OSError:  # the program has ended
        break
    if not chunk:
        break
    shown += chunk
    if answers and answers[0][0] in shown:
        prompt, answer = answers.pop(0)
        # Looked for only in what shows after it.
        shown = shown.replace(prompt, b"<" + prompt + b">", 1)
        os.write(terminal, answer)

_, status = os.waitpid(pid, 0)
sys.stdout.write(shown.decode("utf-8", "replace"))
sys.exit(os.waitstatus_to_exitcode(status))
