#!/usr/bin/python3
"""Transcriber benchmark against the engine's own command-line tool.

usage: speech_bench.py PROGRAM OPUS_RECORDS [--runs N]

1. Processing time and word error rate on every clip with known words, in PCM at its
   own rate and in Opus records made from it, side by side with pocketsphinx_continuous
   on the same audio (the Opus records decoded back to 16 kHz for the tool).
2. Fed at real-time pace through a pipe: the delay from the end of each spoken word (its
   end time in the final line) to the arrival of the first line holding that word.
"""

import argparse
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tests", "speech"))
import speech_e2e as e2e  # noqa: E402

DATA = e2e.DATA


def all_clips():
    clips = e2e.clips()
    cards = os.path.join(DATA, "cards")
    with open(os.path.join(cards, "cards.transcription")) as f:
        for line in f:
            words, _, name = line.strip().rpartition(" (")
            name = name.rstrip(")")
            words = [w for w in words.split() if w not in ("<s>", "</s>")]
            clips.append(("cards-" + name, os.path.join(cards, name + ".wav"), " ".join(words)))
    return clips


def timed(command, data=None, path=None):
    start = time.monotonic()
    out = subprocess.run(command, input=data, capture_output=True, timeout=300)
    took = time.monotonic() - start
    if out.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {out.returncode} {out.stderr[-300:]!r}")
    return took, out.stdout


def ours(program, settings, audio):
    took, stdout = timed([program], e2e.header(settings) + audio)
    finals = [line["text"] for line in e2e.parse_lines(stdout) if line["final"]]
    return took, " ".join(finals)


def tool(pcm16k):
    with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
        raw.write(pcm16k)
        raw.flush()
        took, stdout = timed([e2e.TOOL, "-infile", raw.name, "-logfn", "/dev/null"])
    return took, " ".join(stdout.decode().split())


def speed_and_accuracy(program, helper, runs):
    print(f"{'clip':44} {'mode':5} {'ours s':>7} {'tool s':>7}  errors ours/tool/words")
    totals = {}
    for name, path, reference in all_clips():
        pcm, rate = e2e.pcm_of(path)
        records = e2e.opus_records(helper, pcm, rate)
        decoded = e2e.opus_decoded(helper, records, 16000)
        modes = {
            "pcm": ({"language": "en-US", "sampleRate": rate, "words": []}, pcm, pcm),
            "opus": ({"language": "en-US", "sampleRate": 0, "isOpus": True, "words": []}, records, decoded),
        }
        for mode, (settings, audio, tool_audio) in modes.items():
            our_times, tool_times = [], []
            for _ in range(runs):  # interleaved, best of the runs
                t, our_text = ours(program, settings, audio)
                our_times.append(t)
                t, tool_text = tool(tool_audio)
                tool_times.append(t)
            our_errors, words = e2e.word_errors(reference, e2e.normalised(our_text))
            tool_errors, _ = e2e.word_errors(reference, e2e.normalised(tool_text))
            total = totals.setdefault(mode, [0, 0, 0, 0.0, 0.0])
            total[0] += our_errors
            total[1] += tool_errors
            total[2] += words
            total[3] += min(our_times)
            total[4] += min(tool_times)
            print(f"{name:44} {mode:5} {min(our_times):7.2f} {min(tool_times):7.2f}  {our_errors}/{tool_errors}/{words}")
    for mode, (our_errors, tool_errors, words, our_time, tool_time) in totals.items():
        print(f"{mode}: pooled WER ours {our_errors / words:.3f}, tool {tool_errors / words:.3f}; "
              f"time ours {our_time:.2f} s, tool {tool_time:.2f} s, ratio {our_time / tool_time:.3f}")


def paced_delays(program, helper, clip, opus):
    """Delays (s) of the words of one clip fed at real-time pace."""
    name, path, _ = clip
    pcm, rate = e2e.pcm_of(path)
    if opus:
        records = e2e.opus_records(helper, pcm, rate)
        pieces, at = [], 0
        while at + 2 <= len(records):
            length = struct.unpack(">H", records[at:at + 2])[0]
            pieces.append(records[at:at + 2 + length])
            at += 2 + length
        settings = {"language": "en-US", "sampleRate": 0, "isOpus": True, "words": [], "times": True}
    else:
        step = rate // 50 * 2
        pieces = [pcm[i:i + step] for i in range(0, len(pcm), step)]
        settings = {"language": "en-US", "sampleRate": rate, "words": [], "times": True}

    process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    process.stdin.write(e2e.header(settings))
    process.stdin.flush()
    time.sleep(1.5)  # the host starts the program ahead of the audio; the model is loaded by then
    start = time.monotonic()

    def writer():
        for i, piece in enumerate(pieces):  # 20 ms of audio every 20 ms
            delay = start + i * 0.02 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            process.stdin.write(piece)
            process.stdin.flush()
        process.stdin.close()

    thread = threading.Thread(target=writer)
    thread.start()
    arrivals = [(time.monotonic() - start, json.loads(raw)) for raw in process.stdout]
    thread.join(timeout=120)
    process.wait(timeout=120)

    delays = []
    for _, line in arrivals:
        if not line["final"]:
            continue
        for word in line["words"]:
            for arrival, seen in arrivals:
                if any(w["text"] == word["text"] and w["start"] < word["end"] and word["start"] < w["end"]
                       for w in seen["words"]):
                    delays.append(arrival - word["end"])
                    break
    return delays


def latency(program, helper):
    for opus in (False, True):
        delays = []
        for clip in e2e.clips():
            delays += paced_delays(program, helper, clip, opus)
        delays.sort()
        print(f"{'opus' if opus else 'pcm'} at real-time pace: {len(delays)} words, delay from the end of a word to "
              f"the first line holding it: median {statistics.median(delays):.3f} s, "
              f"90th percentile {delays[int(0.9 * (len(delays) - 1))]:.3f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("helper")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--skip-latency", action="store_true")
    args = parser.parse_args()
    speed_and_accuracy(args.program, args.helper, max(1, min(args.runs, 10)))
    if not args.skip_latency:
        latency(args.program, args.helper)


if __name__ == "__main__":
    main()
