#!/usr/bin/python3
"""Audio between the Windows desktop client under Wine and a Linux client
in one room of the Linux room server, each with its own private sound
server: a 1 kHz tone played into one side's microphone comes out of the
other side's speaker, in both directions, and only while the sending
side's microphone is on. Screenshots go to $ORVALEN_BUILD/windows-audio-e2e/."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from window_call import check, in_private_network  # noqa: E402
from wine_call import run_in_call  # noqa: E402

OUT = os.path.join(os.environ["ORVALEN_BUILD"], "windows-audio-e2e")


def tone_heard(into, recorder):
    """Plays the 1 s tone into the microphone of `into`; returns the 40 ms
    windows of tone that the recorder of the other side's speaker caught."""
    begin = recorder.position()
    into.play_into_mic(into.tone).wait(timeout=20)
    time.sleep(1.0)  # what is still on its way through both clients and the server
    return recorder.tone_windows(begin, recorder.position())


def talk_both_ways(call, record):
    at_linux = record(call.linux_sound.env)
    at_windows = record(call.windows_sound.env)
    time.sleep(0.5)

    silent = tone_heard(call.windows_sound, at_linux)
    check(silent == 0, f"Windows microphone off: no tone at the Linux speaker ({silent})")
    check(call.switch_windows_microphone(True), "Ctrl+D turns the Windows microphone on")
    # The tone lasts 25 windows of 40 ms; allow for edges and Wine's slow start.
    heard = tone_heard(call.windows_sound, at_linux)
    check(12 <= heard <= 32, f"the Windows client's tone comes out of the Linux speaker "
          f"({heard} windows)")

    silent = tone_heard(call.linux_sound, at_windows)
    check(silent == 0, f"Linux microphone off: no tone at the Windows speaker ({silent})")
    call.linux.send("mic 1")
    check(call.linux.wait_for("mic 1"), "the Linux microphone is on")
    time.sleep(0.5)
    heard = tone_heard(call.linux_sound, at_windows)
    check(12 <= heard <= 32, f"the Linux client's tone comes out of the Windows speaker "
          f"({heard} windows)")

    check(call.switch_windows_microphone(False), "Ctrl+D turns the Windows microphone off")
    after = tone_heard(call.windows_sound, at_linux)
    check(after == 0, f"with it off the Linux speaker stays silent ({after})")
    check(call.windows.poll() is None, "the Windows client is still running")


if __name__ == "__main__":
    sys.exit(in_private_network(__file__, lambda: run_in_call(OUT, talk_both_ways)))
