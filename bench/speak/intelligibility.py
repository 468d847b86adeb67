#!/usr/bin/python3
"""Intelligibility of nubra-speak's voices: 30 varied English sentences
(numbers, names, questions) spoken by nubra-speak and read back by
nubra-speech, one run per voice set-up; prints the word error rate of each.
Bounded: one process pair per set-up, at most 300 s each. On demand:

    bench/speak/intelligibility.py <build>/bin [--store FOLDER] [--voice NAME ...]

--store is a model store laid out as nubra-models fills it
(FOLDER/rhasspy/piper-voices/...). Every neural voice named with --voice is
measured alone (a store with only that voice, made of links); "classic" is
the set-up without any model store (Flite for English). Numbers are compared
as words ("12" and "twelve" are the same word).
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

SENTENCES = [
    "Hello, my name is Sarah and I live in Boston.",
    "Could you please call me back tomorrow morning?",
    "The train to Chicago leaves at seven fifteen.",
    "I need three tickets for the concert on Friday.",
    "What time does the pharmacy close tonight?",
    "My phone number is five five five, one two three four.",
    "Doctor Johnson will see you in twenty minutes.",
    "We ordered two pizzas and a large salad.",
    "Is it going to rain in London this weekend?",
    "The package should arrive before Thursday afternoon.",
    "Please turn left at the second traffic light.",
    "Michael and Emma are getting married in June.",
    "How much does the blue jacket cost?",
    "The meeting has been moved to half past ten.",
    "I was born in nineteen ninety two in Texas.",
    "Can you recommend a good restaurant nearby?",
    "The temperature will drop to five degrees tonight.",
    "She has worked at the hospital for eleven years.",
    "Where did you park the car yesterday?",
    "Our flight to Paris was delayed by two hours.",
    "Please send the invoice to the accounting department.",
    "The library opens at nine on Saturdays.",
    "Do you want coffee or tea with your breakfast?",
    "Robert fixed the kitchen sink last Monday.",
    "There are fifty people waiting in the hall.",
    "Why is the internet so slow this evening?",
    "I will pick up the children from school at four.",
    "The bank closes early on the first of May.",
    "Jennifer bought a new bicycle for her daughter.",
    "Thank you for your patience, we will be right with you.",
]

ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
        "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]


def number_words(n):
    if n < 20:
        return [ONES[n]]
    if n < 100:
        return [TENS[n // 10]] + ([ONES[n % 10]] if n % 10 else [])
    if n < 1000:
        return [ONES[n // 100], "hundred"] + (number_words(n % 100) if n % 100 else [])
    if 1900 <= n < 2100 and n % 100:  # years: nineteen ninety two
        return number_words(n // 100) + number_words(n % 100)
    if n < 1000000:
        return number_words(n // 1000) + ["thousand"] + (number_words(n % 1000) if n % 1000 else [])
    return [str(n)]


SPELLED = {"dr": ["doctor"], "mr": ["mister"], "1st": ["first"], "2nd": ["second"], "3rd": ["third"], "ok": ["okay"]}


def words(text):
    """Lower-case words without punctuation; digits as words: a year as said,
    other numbers of three or more digits digit by digit (phone numbers)."""
    text = re.sub(r"(?<=\d)[:.\-](?=\d)", " ", text.lower()).replace("-", " ")
    out = []
    for token in re.sub(r"[^a-z0-9' ]", " ", text).split():
        token = token.strip("'")
        if token in SPELLED:
            out += SPELLED[token]
        elif token.isdigit():
            n = int(token)
            if len(token) >= 3 and not 1900 <= n < 2100:
                out += [ONES[int(d)] for d in token]
            else:
                out += number_words(n)
        elif token:
            out.append(token)
    return out


def edits(reference, heard):
    row = list(range(len(heard) + 1))
    for i in range(1, len(reference) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(heard) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] != heard[j - 1]))
            diagonal = above
    return row[len(heard)]


def speak_and_hear(bin_dir, env):
    lines = "".join(json.dumps({"text": s, "language": "en-US", "marksEnd": True}) + "\n" for s in SENTENCES)
    began = time.monotonic()
    spoken = subprocess.run([os.path.join(bin_dir, "nubra-speak")], input=lines.encode(), capture_output=True,
                            env=env, timeout=300)
    seconds = time.monotonic() - began
    if spoken.returncode != 0:
        raise SystemExit(f"nubra-speak failed: {spoken.returncode} {spoken.stderr!r}")
    settings = json.dumps({"language": "en-US", "sampleRate": 48000, "isOpus": True, "words": []},
                          separators=(",", ":")).encode()
    header = len(settings).to_bytes(4, "big")
    heard = subprocess.run([os.path.join(bin_dir, "nubra-speech")], input=header + settings + spoken.stdout,
                           capture_output=True, timeout=300)
    if heard.returncode != 0:
        raise SystemExit(f"nubra-speech failed: {heard.returncode} {heard.stderr!r}")
    text = " ".join(json.loads(line)["text"] for line in heard.stdout.decode().splitlines()
                    if json.loads(line).get("final"))
    return text, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--store")
    parser.add_argument("--voice", action="append", default=[])
    parser.add_argument("--show", action="store_true", help="print what was heard")
    arguments = parser.parse_args()
    reference = words(" ".join(SENTENCES))
    with tempfile.TemporaryDirectory() as scratch:
        empty = os.path.join(scratch, "empty")
        os.makedirs(empty)
        base = dict(os.environ, HF_HUB_CACHE=empty, HF_HOME=empty)
        setups = [("classic", dict(base, NUBRA_MODELS_DIR=empty))]
        for name in arguments.voice:
            found = [os.path.join(d, f) for d, _, files in os.walk(arguments.store) for f in files
                     if f == name + ".onnx"]
            if not found:
                raise SystemExit(f"{name}.onnx is not in {arguments.store}")
            store = os.path.join(scratch, name)
            relative = os.path.relpath(found[0], arguments.store)
            for suffix in ("", ".json"):
                target = os.path.join(store, relative + suffix)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                os.symlink(found[0] + suffix, target)
            setups.append((name, dict(base, NUBRA_MODELS_DIR=store)))
        print(f"{'voice':28} {'WER':>6} {'speak s':>8}")
        for name, env in setups:
            heard, seconds = speak_and_hear(arguments.bin, env)
            rate = edits(reference, words(heard)) / len(reference)
            print(f"{name:28} {rate:6.3f} {seconds:8.2f}", flush=True)
            if arguments.show:
                print("  heard:", heard)
    return 0


if __name__ == "__main__":
    sys.exit(main())
