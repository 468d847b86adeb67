#!/usr/bin/python3
"""Latency, speed and memory of nubra-speak with one neural voice, pinned to
one core as the host may run it. On demand:

    bench/speak/neural_bench.py <build>/bin/nubra-speak --store FOLDER [--voice NAME] [--core N]

Reports, for a store holding only that voice (links into FOLDER):
  - first packet: seconds from writing a line to the first packet record, for
    short sentences (after the first, which loads the voice) and for a 100 KB
    sentence without marks and one with commas;
  - real-time factor: seconds of work per second of audio over 30 sentences;
  - peak memory (VmHWM) of the process with the voice loaded;
  - memory after 10 MB of text begun (stopped after 20 s of output).
Every wait is bounded (30 s for a packet, 300 s for a run).
"""
import argparse
import json
import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from intelligibility import SENTENCES  # noqa: E402


def store_with(store, name, scratch):
    found = [os.path.join(d, f) for d, _, files in os.walk(store) for f in files if f == name + ".onnx"]
    if not found:
        raise SystemExit(f"{name}.onnx is not in {store}")
    own = os.path.join(scratch, name)
    relative = os.path.relpath(found[0], store)
    for suffix in ("", ".json"):
        target = os.path.join(own, relative + suffix)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.symlink(found[0] + suffix, target)
    return own


class Speaker:
    def __init__(self, program, env, core):
        command = ["taskset", "-c", str(core), program] if core is not None else [program]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.buffer = b""

    def read(self, count, deadline):
        while len(self.buffer) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise SystemExit("no output in time")
            chunk = os.read(self.process.stdout.fileno(), 1 << 16)
            if not chunk:
                raise SystemExit("output ended")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def record(self, deadline):
        head = self.read(2, deadline)
        return self.read(head[0] << 8 | head[1], deadline)

    def say(self, text, marks_end=True):
        line = json.dumps({"text": text, "language": "en-US", "marksEnd": marks_end}) + "\n"
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()

    def sentence(self, text):
        """Seconds to the first packet, packets of the sentence."""
        began = time.monotonic()
        self.say(text)
        deadline = began + 300
        first = None
        packets = 0
        while True:
            packet = self.record(deadline)
            if not packet:
                return first if first is not None else float("nan"), packets
            if first is None:
                first = time.monotonic() - began
            packets += 1

    def memory(self, field="VmHWM"):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def cpu(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--store", required=True)
    parser.add_argument("--voice", default="en_US-ljspeech-medium")
    parser.add_argument("--core", type=int, default=3)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        empty = os.path.join(scratch, "empty")
        os.makedirs(empty)
        env = dict(os.environ, HF_HUB_CACHE=empty, HF_HOME=empty,
                   NUBRA_MODELS_DIR=store_with(arguments.store, arguments.voice, scratch))
        began = time.monotonic()
        speaker = Speaker(arguments.program, env, arguments.core)
        started, _ = speaker.sentence("Hello.")
        print(f"voice {arguments.voice}, core {arguments.core}")
        print(f"start-up (warm-up loads the voice) to the first packet of a line written at once: {started:.3f} s")
        time.sleep(1)
        first, _ = speaker.sentence("Hello there, the weather is fine today.")
        print(f"first sentence after start-up: first packet {first:.3f} s")
        short = sorted(speaker.sentence(s)[0] for s in SENTENCES)
        print(f"30 sentences one by one: first packet median {short[len(short) // 2]:.3f} s, "
              f"90th percentile {short[int(len(short) * 0.9)]:.3f} s, max {short[-1]:.3f} s")
        long_plain = " ".join(["word"] * 20000)[:100_000]
        long_commas = ", ".join(["the weather is fine today"] * 4000)[:100_000]
        for name, text in (("100 KB without marks", long_plain), ("100 KB with commas", long_commas)):
            before = speaker.memory("VmRSS")
            began = time.monotonic()
            speaker.say(text)
            speaker.record(began + 30)
            first = time.monotonic() - began
            # Read 30 s of audio, then see the memory, then stop reading the rest by restarting.
            for _ in range(1500):
                speaker.record(began + 300)
            print(f"{name}: first packet {first:.3f} s, memory {before:.0f} -> {speaker.memory('VmRSS'):.0f} MB "
                  "after 30 s of its audio")
            speaker.process.kill()
            speaker.process.wait()
            speaker = Speaker(arguments.program, env, arguments.core)
            speaker.sentence("Hello.")
        cpu_before = speaker.cpu()
        began = time.monotonic()
        packets = sum(speaker.sentence(s)[1] for s in SENTENCES)
        wall = time.monotonic() - began
        cpu = speaker.cpu() - cpu_before
        audio = packets * 0.02
        print(f"30 sentences: {audio:.1f} s of audio, {wall:.2f} s wall, {cpu:.2f} s CPU: "
              f"real-time factor {wall / audio:.3f} (CPU {cpu / audio:.3f})")
        print(f"peak memory with the voice loaded: {speaker.memory():.0f} MB")
        speaker.close()

        # 10 MB of text: the output is read for 20 s, memory must stay flat.
        speaker = Speaker(arguments.program, env, arguments.core)
        speaker.sentence("Hello.")
        speaker.say(("This is a rather long text, and it goes on. " * 240000)[:10_000_000])
        began = time.monotonic()
        samples = []
        while time.monotonic() - began < 20:
            speaker.record(began + 60)
            if len(samples) < int(time.monotonic() - began) // 5 + 1:
                samples.append(speaker.memory("VmRSS"))
        print("10 MB text: memory every 5 s while speaking: " + ", ".join(f"{m:.0f}" for m in samples) + " MB")
        speaker.process.kill()
        speaker.process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
