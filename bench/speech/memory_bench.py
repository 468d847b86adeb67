#!/usr/bin/python3
"""An hour of audio pushed into nubra-speech as fast as a pipe takes it, as PCM and as
Opus records, with the program's resident memory (VmRSS) sampled over the whole run.

usage: memory_bench.py PROGRAM OPUS_RECORDS [--minutes 60] [--forms pcm,opus]

The hour is one recorded sentence followed by quiet (low noise), repeated once a minute.
Reported per form: how long the writer took, how long the run took, memory once the
model is loaded and then at each quarter of the run, the peak, and the final words by
the minute their timings fall in (a minute of audio lost would have none), against the
words the same minute gives alone.
"""

import argparse
import json
import random
import struct
import subprocess
import threading
import time
import wave

CLIP = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav"
RATE = 16000
PIECE = 2048  # the recogniser's piece grid: a minute of whole pieces cuts alike each time
DEADLINE = 1800  # seconds per form, whatever happens


def minute():
    with wave.open(CLIP) as w:
        assert (w.getframerate(), w.getsampwidth(), w.getnchannels()) == (RATE, 2, 1)
        speech = w.readframes(w.getnframes())
    samples = round(MINUTE * RATE)
    noise = random.Random(1)
    quiet = samples - len(speech) // 2
    return speech + struct.pack(f"<{quiet}h", *(noise.randint(-30, 30) for _ in range(quiet)))


def header(settings):
    document = json.dumps(settings).encode()
    return struct.pack(">I", len(document)) + document


def vmrss(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return None


MINUTE = (RATE * 60 // PIECE) * PIECE / RATE  # seconds of one repeated minute


def words_of(stdout):
    """Final words per repeated minute of audio, by their start times."""
    minutes = {}
    for raw in stdout.splitlines():
        line = json.loads(raw)
        if line["final"]:
            for word in line["words"]:
                if word["text"]:
                    minute = int(word["start"] // MINUTE)
                    minutes[minute] = minutes.get(minute, 0) + 1
    return minutes


def run(program, head, block, minutes, sample=True):
    process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    start = time.monotonic()
    written = {}
    output = {}

    def writer():
        try:
            process.stdin.write(head)
            for _ in range(minutes):
                if time.monotonic() - start > DEADLINE:
                    break
                process.stdin.write(block)
            written["seconds"] = time.monotonic() - start
        except BrokenPipeError:
            written["broken"] = True
        finally:
            process.stdin.close()

    def reader():
        output["stdout"] = process.stdout.read()

    threads = [threading.Thread(target=writer), threading.Thread(target=reader)]
    for t in threads:
        t.start()
    samples = []
    while process.poll() is None and time.monotonic() - start < DEADLINE:
        if sample:
            rss = vmrss(process.pid)
            if rss is not None:
                samples.append((time.monotonic() - start, rss))
        time.sleep(0.2)
    if process.poll() is None:
        process.kill()
    status = process.wait()
    for t in threads:
        t.join()
    stderr = process.stderr.read()
    process.stderr.close()
    return {
        "status": status,
        "stderr": stderr,
        "seconds": time.monotonic() - start,
        "written": written,
        "words": words_of(output["stdout"]),
        "samples": samples,
    }


def report(form, minutes, one, hour):
    samples = hour["samples"]
    print(f"== {form}: {minutes} min of audio, {hour['written']}, run {hour['seconds']:.1f} s, "
          f"status {hour['status']}, stderr {hour['stderr']!r}")
    if not samples:
        print("no memory samples")
        return
    # The model takes about a second to load; the quarters are of the run after it.
    loaded = next((rss for t, rss in samples if t > 2.0), samples[-1][1])
    begin = next((t for t, _ in samples if t > 2.0), 0.0)
    span = samples[-1][0] - begin
    quarters = []
    for q in (1, 2, 3, 4):
        part = [rss for t, rss in samples if begin + (q - 1) * span / 4 <= t <= begin + q * span / 4]
        quarters.append(max(part) if part else None)
    peak = max(rss for _, rss in samples)
    print(f"VmRSS MiB: after 2 s {loaded}; peak per quarter {quarters}; peak {peak}; "
          f"growth from first to last quarter {quarters[3] - quarters[0] if None not in quarters else '?'}")
    per_minute = [hour["words"].get(m, 0) for m in range(minutes)]
    alone = sum(one["words"].values())
    print(f"final words: {sum(per_minute)} in the run, {alone} x {minutes} = {alone * minutes} from one minute alone; "
          f"per minute of the run {min(per_minute)} to {max(per_minute)}; minutes without words: "
          f"{sum(1 for n in per_minute if n == 0)}; words past the last minute "
          f"{sum(n for m, n in hour['words'].items() if m >= minutes)}")
    print(f"words per minute: {per_minute}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("records")
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--forms", default="pcm,opus")
    args = parser.parse_args()
    block = minute()
    for form in args.forms.split(","):
        if form == "pcm":
            settings = {"language": "en-US", "sampleRate": RATE, "words": [], "times": True}
            data = block
        else:
            settings = {"language": "en-US", "sampleRate": 0, "isOpus": True, "words": [], "times": True}
            data = subprocess.run([args.records, "encode", str(RATE)], input=block, capture_output=True,
                                  check=True).stdout
        one = run(args.program, header(settings), data, 1, sample=False)
        hour = run(args.program, header(settings), data, args.minutes)
        report(form, args.minutes, one, hour)


if __name__ == "__main__":
    main()
