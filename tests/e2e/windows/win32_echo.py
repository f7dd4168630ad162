#!/usr/bin/python3
"""Echo end to end with the Windows desktop client under Wine as A and a
Linux client as B, each with its own private sound server (the call of
the Windows audio test). In A's sound server a loopback carries A's
speaker back into A's microphone with 100 ms of latency, as a laptop's
loudspeaker reaches its microphone. B's recorded speech comes out of A's
speaker and would go back to B through A's open microphone at the level A
played it; the Windows client's microphone stage must take it at least
25 dB down from 2 s after it first sounds in A's room, while tone bursts into A's own
microphone still reach B at full level. Screenshots go to
$ORVALEN_BUILD/windows-echo-e2e/."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
sys.path.insert(0, os.path.join(HERE, ".."))
import media_echo_e2e as echo  # noqa: E402
from window_call import check, in_private_network  # noqa: E402
from wine_call import run_in_call  # noqa: E402

OUT = os.path.join(os.environ["ORVALEN_BUILD"], "windows-echo-e2e")


def echo_cancelled(call, record):
    a, b = call.windows_sound, call.linux_sound
    check(echo.add_echo_path(a.env), "echo path from A's speaker into A's microphone")
    bursts = os.path.join(a.folder, "bursts.raw")
    echo.write_bursts(bursts, 10.0)
    check(call.switch_windows_microphone(True), "Ctrl+D turns the Windows microphone on")
    call.linux.send("mic 1")
    check(call.linux.wait_for("mic 1"), "the Linux microphone is on")
    at_a = record(a.env)  # what A's loudspeaker plays
    at_b = record(b.env)  # what B hears back
    time.sleep(1.0)

    echo.check_echo(check, at_a, at_b, lambda: b.play_into_mic(echo.SPEECH),
                    lambda: a.play_into_mic(bursts))
    check(call.windows.poll() is None, "the Windows client is still running")


if __name__ == "__main__":
    sys.exit(in_private_network(__file__, lambda: run_in_call(OUT, echo_cancelled)))
