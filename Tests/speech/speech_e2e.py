#!/usr/bin/python3
"""End-to-end checks of nubra-speech, run on recorded speech from pocketsphinx-testdata.

usage: speech_e2e.py PROGRAM OPUS_RECORDS CHECK
CHECK: errors | pcm | opus | streaming | faults | pause | languages | hints  [nubra-speak, for the hints]
languages reads the multilingual model from the model store that NUBRA_MODELS_DIR names.
"""

import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave
from concurrent.futures import ThreadPoolExecutor

DATA = "/usr/share/pocketsphinx/test/data"
TOOL = "pocketsphinx_continuous"

# Pooled word error rate that the recordings below must stay within, scored without
# punctuation and case (bench/speech measures it side by side with PocketSphinx's tool).
MAX_WER = 0.06


def clips():
    """(name, path, transcript) of recordings whose words are known."""
    found = []
    with open(os.path.join(DATA, "librivox", "transcription")) as f:
        for line in f:
            words, _, name = line.strip().rpartition(" (")
            name = name.rstrip(")")
            words = [w for w in words.split() if w not in ("<s>", "</s>")]
            found.append((name, os.path.join(DATA, "librivox", name + ".wav"), " ".join(words)))
    found.append(("goforward", os.path.join(DATA, "goforward.raw"), "go forward ten meters"))
    found.append(("tidigits-2934z", os.path.join(DATA, "tidigits", "dhd.2934z.raw"), "two nine three four zero"))
    return found


def pcm_of(path):
    """Samples (16-bit little-endian bytes) and rate of a clip."""
    if path.endswith(".wav"):
        with wave.open(path) as w:
            assert w.getsampwidth() == 2 and w.getnchannels() == 1
            return w.readframes(w.getnframes()), w.getframerate()
    with open(path, "rb") as f:
        return f.read(), 16000


def header(settings):
    document = settings if isinstance(settings, bytes) else json.dumps(settings).encode()
    return struct.pack(">I", len(document)) + document


def run(program, data, timeout=120):
    return subprocess.run([program], input=data, capture_output=True, timeout=timeout)


def parse_lines(stdout):
    return [json.loads(line) for line in stdout.decode().splitlines()]


def word_errors(reference, hypothesis):
    """Word-level edit distance and reference length."""
    ref, hyp = reference.split(), hypothesis.split()
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        previous, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (r != h))
    return row[len(hyp)], len(ref)


NUMBERS = ("zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
           "sixteen seventeen eighteen nineteen").split()
TENS = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()
# Abbreviations, and British spellings as the (American) transcripts spell them.
SPOKEN = {"mr": "mister", "mrs": "missus", "dr": "doctor", "metres": "meters", "metre": "meter"}


def spoken(word):
    """A written word as the transcripts spell it: "10" is "ten", "Mr" is "mister", "metres" is "meters"."""
    if word.isdigit():
        n = int(word)
        if len(word) > 2 or n >= 100:
            return " ".join(NUMBERS[int(d)] for d in word)
        if n < 20:
            return NUMBERS[n]
        return TENS[n // 10] + ("" if n % 10 == 0 else " " + NUMBERS[n % 10])
    return SPOKEN.get(word, word)


def normalised(text):
    """Lower case, without punctuation (a hyphen parts words), abbreviations and digits spelt out."""
    kept = "".join(c if c.isalnum() or c == "'" else " " for c in text.lower().replace("-", " "))
    return " ".join(spoken(w.strip("'")) for w in kept.split() if w.strip("'"))


def tool_transcript(pcm16k):
    with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
        raw.write(pcm16k)
        raw.flush()
        out = subprocess.run([TOOL, "-infile", raw.name, "-logfn", "/dev/null"], capture_output=True, timeout=120, check=True)
    return " ".join(out.stdout.decode().split())


def opus_records(helper, pcm, rate):
    return subprocess.run([helper, "encode", str(rate)], input=pcm, capture_output=True, check=True).stdout


def opus_decoded(helper, records, rate):
    return subprocess.run([helper, "decode", str(rate)], input=records, capture_output=True, check=True).stdout


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
        return condition

    def finish(self):
        for message in self.messages:
            print("FAIL:", message)
        print("ok" if not self.messages else f"{len(self.messages)} failure(s)")
        return 1 if self.messages else 0


# ---------------------------------------------------------------------------------------

VALID = {"language": "en-US", "sampleRate": 16000, "words": []}


def check_errors(program, _helper):
    f = Failures()
    valid = json.dumps(VALID).encode()
    failing = [
        ("no input", b"", "invalid_input"),
        ("three header bytes", b"\0\0\0", "invalid_input"),
        ("five bytes not JSON", b"\0\0\0\x05hello", "invalid_input"),
        ("empty document", b"\0\0\0\0" + valid, "invalid_input"),
        ("document too long", b"\x00\x0f\x42\x41" + valid, "invalid_input"),
        ("short document", struct.pack(">I", len(valid) + 10) + valid, "invalid_input"),
        ("not an object", header(b"[1]"), "invalid_input"),
        ("nested a million deep", header(b"[" * 500_000 + b"]" * 500_000), "invalid_input"),
        ("largest length", b"\xff\xff\xff\xff" + valid, "invalid_input"),
        ("words missing", header({"language": "en-US", "sampleRate": 16000}), "invalid_input"),
        ("rate as text", header({"language": "en-US", "sampleRate": "16000", "words": []}), "invalid_input"),
        ("isOpus as number", header({**VALID, "isOpus": 1}), "invalid_input"),
        ("unknown language", header({**VALID, "language": "da"}), "unsupported_language"),
        ("empty language", header({**VALID, "language": ""}), "unsupported_language"),
        ("rate zero", header({**VALID, "sampleRate": 0}), "invalid_input"),
        ("rate absurdly low", header({**VALID, "sampleRate": 0.5}) + b"\0" * 3200, "invalid_input"),
        ("rate negative", header({**VALID, "sampleRate": -8000}) + b"\0" * 3200, "invalid_input"),
    ]
    for name, data, word in failing:
        out = run(program, data)
        f.check(out.returncode == 1, f"{name}: status {out.returncode}")
        f.check(out.stderr == word.encode(), f"{name}: stderr {out.stderr!r}, expected {word!r}")
        f.check(out.stdout == b"", f"{name}: stdout {out.stdout!r}")

    # Standard input that cannot be read at all: a directory.
    directory = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
    try:
        out = subprocess.run([program], stdin=directory, capture_output=True, timeout=60)
    finally:
        os.close(directory)
    f.check((out.returncode, out.stderr, out.stdout) == (1, b"recognition_failed", b""),
            f"unreadable input: {out.returncode} {out.stderr!r} {out.stdout!r}")

    # A model size that is not installed leaves the program without a recogniser.
    out = subprocess.run([program], input=header(VALID), capture_output=True, timeout=60,
                         env={**os.environ, "NUBRA_SPEECH_MODEL": "huge"})
    f.check((out.returncode, out.stderr, out.stdout) == (1, b"unsupported_system", b""),
            f"no recogniser: {out.returncode} {out.stderr!r} {out.stdout!r}")

    # Started with standard output closed: no descriptor 1 for a library to take over and
    # the lines to vanish into; the failure word at once, nothing read.
    pcm, _ = pcm_of(os.path.join(DATA, "goforward.raw"))
    out = subprocess.run([program], input=header(VALID) + pcm, stderr=subprocess.PIPE, timeout=60,
                         preexec_fn=lambda: os.close(1))
    f.check((out.returncode, out.stderr) == (1, b"recognition_failed"),
            f"closed standard output at start: {out.returncode} {out.stderr!r}")

    # The runtime leaves nothing in the user's home (it would keep a device identifier there).
    with tempfile.TemporaryDirectory() as home:
        pcm, _ = pcm_of(os.path.join(DATA, "goforward.raw"))
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_CACHE_HOME", "ORT_DISABLE_TELEMETRY")}
        out = subprocess.run([program], input=header(VALID) + pcm, capture_output=True, timeout=120,
                             env={**env, "HOME": home})
        f.check(out.returncode == 0, f"run with an empty home: status {out.returncode} {out.stderr!r}")
        left = [os.path.join(d, n) for d, dirs, files in os.walk(home) for n in dirs + files]
        f.check(not left, f"the run left files in its home: {left}")

    padded = valid + b" " * (1_000_000 - len(valid))
    noise = bytes((i * 7919) % 251 for i in range(4000))
    succeeding = [
        ("header then end of input", header(VALID)),
        ("longest document", b"\x00\x0f\x42\x40" + padded),
        ("region spelt otherwise", header({**VALID, "language": "en_us", "times": True})),
        ("language code walk", header({**VALID, "language": "en-GB"})),
        ("opus ignores the rate", header({**VALID, "sampleRate": 0, "isOpus": True})),
        ("undecodable opus records", header({**VALID, "isOpus": True}) + noise),
        ("odd PCM byte count", header(VALID) + b"\0" * 3201),
    ]
    for name, data in succeeding:
        out = run(program, data)
        f.check(out.returncode == 0, f"{name}: status {out.returncode}, stderr {out.stderr!r}")
        f.check(out.stderr == b"", f"{name}: stderr {out.stderr!r}")
        f.check(out.stdout == b"", f"{name}: stdout {out.stdout!r}")
    return f.finish()


def records_of(data):
    """The records of an Opus record stream, each with its length prefix."""
    records, at = [], 0
    while at + 2 <= len(data):
        length = struct.unpack(">H", data[at:at + 2])[0]
        records.append(data[at:at + 2 + length])
        at += 2 + length
    return records


def peak_memory(program, data):
    """Peak VmRSS (MiB) of the program over one run, sampled; the run must succeed."""
    # A small quarantine keeps the sanitizer's own hold on freed memory out of the figure.
    env = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8"}
    process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=env)
    writer = threading.Thread(target=lambda: (process.stdin.write(data), process.stdin.close()))
    writer.start()
    peak = 0
    deadline = time.monotonic() + 120
    while process.poll() is None and time.monotonic() < deadline:
        try:
            with open(f"/proc/{process.pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        peak = max(peak, int(line.split()[1]) // 1024)
        except OSError:
            pass
        time.sleep(0.02)
    if process.poll() is None:
        process.kill()
    process.wait()
    writer.join()
    return peak


def check_faults(program, helper):
    """Garbage, truncated and odd streams after a valid header: the documented words and
    statuses, never a crash; and a reader that closes standard output."""
    f = Failures()
    _, path, reference = next(c for c in clips() if c[0] == "goforward")
    pcm, rate = pcm_of(path)
    pcm_settings = {"language": "en-US", "sampleRate": rate, "words": []}
    opus_settings = {**pcm_settings, "isOpus": True}
    records = opus_records(helper, pcm, rate)
    document = header(opus_settings)
    garbage = bytes(random.Random(9).getrandbits(8) for _ in range(96_000))

    def finals(out):
        return " ".join(line["text"] for line in parse_lines(out.stdout) if line["final"])

    expected = finals(run(program, document + records))
    f.check(normalised(expected) == reference, f"opus reference run: {expected!r}")
    packets = records_of(records)
    cut = len(records) - len(packets[-1])  # start of the last record
    zeros = b"".join(p + b"\0\0" for p in packets)
    # Each stream must end with status 0, nothing on standard error, well-formed lines,
    # and (where given) the final text of the intact records.
    streams = [
        ("pcm garbage", header(pcm_settings) + garbage, None),
        ("opus garbage", document + garbage, None),
        ("a garbage packet, then a length past the end", document + b"\x00\x07" + garbage[:7] + b"\xff" * 40, None),
        ("cut in a length", document + records + b"\x01", expected),
        ("cut in a packet", document + records[:cut + 5], None),
        ("cut after a length", document + records[:cut + 2], None),
        ("zero-length records between packets", document + b"\0\0" + zeros, expected),
        ("only zero-length records", document + b"\0\0" * 5000, ""),
        ("largest length, then the end", document + b"\xff\xff" + garbage[:1000], ""),
        ("largest length filled with garbage, then records", document + b"\xff\xff" + garbage[:65535] + records, None),
        ("packets of garbage", document + b"".join(struct.pack(">H", n) + garbage[n:2 * n] for n in range(1, 300)), None),
    ]
    for name, data, text in streams:
        out = run(program, data)
        if not f.check((out.returncode, out.stderr) == (0, b""), f"{name}: status {out.returncode} {out.stderr!r}"):
            continue
        try:
            got = finals(out)
        except (ValueError, KeyError) as error:
            f.check(False, f"{name}: malformed output {error}: {out.stdout[:200]!r}")
            continue
        f.check(text is None or got == text, f"{name}: {got!r}, expected {text!r}")

    # Standard input closed at every stage of the stream.
    stream = document + records
    stages = [
        ("before the length", 0, 1, b"invalid_input"),
        ("in the length", 2, 1, b"invalid_input"),
        ("in the document", len(document) - 3, 1, b"invalid_input"),
        ("after the header", len(document), 0, b""),
        ("in the first record length", len(document) + 1, 0, b""),
        ("in the first packet", len(document) + 5, 0, b""),
        ("halfway", len(document) + len(records) // 2, 0, b""),
    ]
    for name, at, status, word in stages:
        out = run(program, stream[:at])
        f.check((out.returncode, out.stderr) == (status, word), f"closed {name}: {out.returncode} {out.stderr!r}")
        if status:
            f.check(out.stdout == b"", f"closed {name}: output {out.stdout!r}")

    # Records of four bytes that each decode to 120 ms: two hours of audio in 128 KiB must
    # not be decoded in one go. Compared with the memory of a run on one such record.
    longest = b"\x00\x02\xfb\x06"  # CELT 20 ms, six frames of nothing
    small = peak_memory(program, document + longest)
    large = peak_memory(program, document + longest * 32768)
    print(f"peak VmRSS {small} MiB on one record of 120 ms, {large} MiB on 32768 of them")
    f.check(large - small < 64, f"memory grew from {small} to {large} MiB on short records")

    # Noise bursts that never leave a long pause: whatever comes out is well formed, timed
    # inside the audio, and no segment spans more than 30 s.
    noise = random.Random(4)
    bursts = struct.pack("<560000h", *(max(-32768, min(32767, int(noise.gauss(0, 3000 if i % 4000 < 3000 else 150))))
                                       for i in range(560_000)))
    out = run(program, header({**pcm_settings, "times": True}) + bursts)
    f.check((out.returncode, out.stderr) == (0, b""), f"35 s of noise: status {out.returncode} {out.stderr!r}")
    for line in parse_lines(out.stdout):
        words = line.get("words", [])
        f.check(all(0 <= w["start"] <= w["end"] <= 35.0 for w in words), f"35 s of noise: {line}")
        if line["final"] and words:
            f.check(words[-1]["end"] - words[0]["start"] <= 30.0, f"35 s of noise: a segment over 30 s: {line}")

    # The reader closes standard output before the first line: writing it fails.
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        out = subprocess.run([program], input=header(pcm_settings) + pcm, stdout=write_end, stderr=subprocess.PIPE,
                             timeout=120)
    finally:
        os.close(write_end)
    f.check((out.returncode, out.stderr) == (1, b"recognition_failed"),
            f"closed output: {out.returncode} {out.stderr!r}")

    # Standard output on a full disk: the first line fails, and so does the program, at once.
    with open("/dev/full", "wb") as full:
        started = time.monotonic()
        out = subprocess.run([program], input=header(pcm_settings) + pcm * 20, stdout=full, stderr=subprocess.PIPE,
                             timeout=120)
        took = time.monotonic() - started
    f.check((out.returncode, out.stderr) == (1, b"recognition_failed"), f"full disk: {out.returncode} {out.stderr!r}")
    print(f"full disk: stopped after {took:.2f} s")

    # The reader goes away after the first line, with minutes of speech still to come, written
    # as fast as the program takes it or at real-time pace: the program stops at once.
    speech = b"".join(pcm_of(p)[0] for n, p, _ in clips() if n.startswith("sense_and_sensibility")) * 4
    check_reader_gone(f, program, header(pcm_settings), speech, False)
    check_reader_gone(f, program, header(pcm_settings), pcm * 3, True)
    return f.finish()


def check_reader_gone(f, program, document, pcm, paced):
    name = "reader gone, paced input" if paced else "reader gone"
    process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def writer():
        try:
            process.stdin.write(document)
            step = 640  # 20 ms at 16 kHz
            start = time.monotonic()
            for i, at in enumerate(range(0, len(pcm), step)):
                if paced:
                    delay = start + i * 0.02 - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                process.stdin.write(pcm[at:at + step])
                process.stdin.flush()
            process.stdin.close()
        except (BrokenPipeError, ValueError):
            pass

    thread = threading.Thread(target=writer)
    thread.start()
    first = process.stdout.readline()
    closed = time.monotonic()
    process.stdout.close()
    try:
        status = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    took = time.monotonic() - closed
    thread.join(timeout=60)
    stderr = process.stderr.read()
    process.stderr.close()
    print(f"{name}: stopped {took:.2f} s after the reader closed its end")
    f.check(first != b"", f"{name}: no first line")
    f.check((status, stderr) == (1, b"recognition_failed"), f"{name}: {status} {stderr!r}")
    f.check(took < 3.0, f"{name}: ran on {took:.2f} s after the reader went away")


def espeak_pcm16k(helper, text):
    """A phrase as espeak-ng says it, at 16 kHz."""
    with tempfile.NamedTemporaryFile(suffix=".wav") as wav:
        subprocess.run(["espeak-ng", "-w", wav.name, text], check=True, capture_output=True, timeout=60)
        pcm, rate = pcm_of(wav.name)
    return subprocess.run([helper, "resample", str(rate), "16000"], input=pcm, capture_output=True,
                          check=True).stdout


def check_pause(program, helper):
    """Two utterances with a pause between them: whatever the pause, both come out. After
    some pauses the recogniser used to end the second segment before its first word."""
    f = Failures()
    first = espeak_pcm16k(helper, "five five")
    _, path, reference = next(c for c in clips() if c[0] == "tidigits-2934z")
    second, _ = pcm_of(path)

    def one(gap):
        audio = first + b"\0\0" * int(16000 * gap) + second
        return gap, transcript(program, audio, 16000)

    with ThreadPoolExecutor(max_workers=2) as pool:
        for gap, lines in pool.map(one, (0.5, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0)):
            texts = [normalised(line["text"]) for line in lines]
            print(f"pause of {gap} s: {texts}")
            f.check(len(texts) == 2 and texts[1] == reference, f"pause of {gap} s: {texts}")
            f.check(texts and texts[0] in ("five five", "five"), f"pause of {gap} s: first utterance {texts}")
    return f.finish()


FRENCH = "/usr/share/asterisk/sounds/fr_CA_f_June"
# Recorded telephone prompts (asterisk-core-sounds-fr-wav, 8 kHz) and what they say.
FRENCH_CLIPS = [
    ("demo-thanks", "Au revoir. Merci d'avoir essayé le projet libre Asterisk."),
    ("conf-onlyperson", "Vous êtes présentement le seul participant dans cette conférence."),
    ("confbridge-removed", "Vous avez été retiré de cette conférence."),
    ("conf-invalid", "Ce numéro de conférence n'est pas valide. Veuillez réessayer de nouveau."),
    ("check-number-dial-again", "Veuillez vérifier le numéro et composer de nouveau."),
    ("agent-user", "Ouverture de session. Entrez votre numéro d'agent suivi du dièse."),
]
MAX_FRENCH_WER = 0.35


def scored(text):
    """Lower case words of letters and digits, for scoring any language."""
    return " ".join("".join(c if c.isalnum() else " " for c in text.lower()).split())


def check_languages(program, _helper):
    """The locales of the installed models: English on Moonshine, the other languages on the
    multilingual model of the store; real French speech in its words, with word times."""
    f = Failures()
    store = os.environ.get("NUBRA_MODELS_DIR", "")
    if not f.check(store and os.path.isdir(store), f"no model store in NUBRA_MODELS_DIR ({store!r})"):
        return f.finish()
    with tempfile.TemporaryDirectory() as empty:
        bare = {**os.environ, "NUBRA_MODELS_DIR": empty, "HF_HUB_CACHE": empty, "HF_HOME": empty,
                "XDG_DATA_HOME": empty}
        stored = {**bare, "NUBRA_MODELS_DIR": store}
        # Input that ends after the header: the locale is chosen and the models load.
        table = [
            ("en-US", bare, 0, b""), ("en-GB", bare, 0, b""), ("de-DE", bare, 1, b"unsupported_language"),
            ("en-US", stored, 0, b""), ("en", stored, 0, b""), ("de-DE", stored, 0, b""), ("fr-FR", stored, 0, b""),
            ("fr", stored, 0, b""), ("da-DK", stored, 0, b""), ("ja-JP", stored, 0, b""),
            ("xx-YY", stored, 1, b"unsupported_language"), ("", stored, 1, b"unsupported_language"),
        ]
        for language, env, status, word in table:
            out = subprocess.run([program], input=header({**VALID, "language": language}), capture_output=True,
                                 timeout=120, env=env)
            kind = "with" if env is stored else "without"
            f.check((out.returncode, out.stderr) == (status, word),
                    f"{language!r} {kind} the multilingual model: {out.returncode} {out.stderr!r}")

        # English stays on Moonshine when the multilingual model is there too.
        _, path, reference = next(c for c in clips() if c[0] == "goforward")
        pcm, rate = pcm_of(path)
        english = {"language": "en-GB", "sampleRate": rate, "words": []}
        texts = [run_text(program, header(english) + pcm, env) for env in (bare, stored)]
        f.check(texts[0] == texts[1], f"English differs with the multilingual model: {texts}")

        errors = words = 0
        for name, said in FRENCH_CLIPS:
            pcm, rate = pcm_of(os.path.join(FRENCH, name + ".wav"))
            settings = {"language": "fr-FR", "sampleRate": rate, "words": [], "times": True}
            out = subprocess.run([program], input=header(settings) + pcm, capture_output=True, timeout=300, env=stored)
            if not f.check((out.returncode, out.stderr) == (0, b""), f"{name}: {out.returncode} {out.stderr!r}"):
                continue
            text = check_lines(f, name, parse_lines(out.stdout), len(pcm) / 2 / rate, True)
            e, n = word_errors(scored(said), scored(text))
            print(f"{name}: {e}/{n}: {text!r}")
            errors += e
            words += n
        rate = errors / max(words, 1)
        print(f"French word error rate {rate:.3f}")
        f.check(rate <= MAX_FRENCH_WER, f"French word error rate {rate:.3f} over {MAX_FRENCH_WER}")
    return f.finish()


def run_text(program, data, env):
    out = subprocess.run([program], input=data, capture_output=True, timeout=120, env=env)
    return " ".join(line["text"] for line in parse_lines(out.stdout) if line["final"])


def check_lines(f, name, lines, duration, times):
    """Shape of the result lines; returns the text of the final lines."""
    finals = []
    for line in lines:
        f.check(isinstance(line.get("text"), str) and isinstance(line.get("final"), bool), f"{name}: line {line}")
        if not times:
            f.check("words" not in line, f"{name}: words without times: {line}")
            continue
        if not f.check(isinstance(line.get("words"), list), f"{name}: no words: {line}"):
            continue
        f.check(" ".join(w["text"] for w in line["words"]) == line["text"], f"{name}: words differ from text: {line}")
        previous_end = 0.0
        for w in line["words"]:
            f.check(0 <= w["start"] <= w["end"] <= duration + 1e-9, f"{name}: {w} outside 0..{duration:.3f}")
            f.check(w["start"] >= previous_end - 1e-9, f"{name}: {w} before {previous_end}")
            previous_end = w["end"]
    for line in lines:
        if line.get("final"):
            finals.append(line["text"])
    f.check(lines and lines[-1].get("final"), f"{name}: last line not final")
    return " ".join(finals)


def check_wer(program, helper, opus):
    f = Failures()
    compared = ("sense_and_sensibility_01_austen_64kb-0870", "goforward")

    def one(clip):
        name, path, reference = clip
        pcm, rate = pcm_of(path)
        if opus:
            data = opus_records(helper, pcm, rate)
            settings = {"language": "en-US", "sampleRate": 0, "isOpus": True, "words": [], "times": True}
        else:
            data = pcm
            settings = {"language": "en-US", "sampleRate": rate, "words": [], "times": True}
        out = run(program, header(settings) + data)
        tool = None
        if name in compared:
            tool = tool_transcript(opus_decoded(helper, data, 16000) if opus else pcm)
        return name, reference, len(pcm) / 2 / rate, out, tool

    ours_errors = ours_words = tool_errors = tool_words = mine_on_compared = 0
    with ThreadPoolExecutor(max_workers=2) as pool:
        for name, reference, duration, out, tool in pool.map(one, clips()):
            if not f.check(out.returncode == 0 and out.stderr == b"", f"{name}: status {out.returncode} {out.stderr!r}"):
                continue
            text = normalised(check_lines(f, name, parse_lines(out.stdout), duration, True))
            errors, words = word_errors(reference, text)
            print(f"{name}: {errors}/{words} ours: {text!r}")
            ours_errors += errors
            ours_words += words
            if tool is not None:
                t_errors, t_words = word_errors(reference, normalised(tool))
                print(f"{name}: {t_errors}/{t_words} tool: {tool!r}")
                tool_errors += t_errors
                tool_words += t_words
                mine_on_compared += errors
    pooled = ours_errors / max(ours_words, 1)
    print(f"pooled word error rate {pooled:.3f}; on the compared clips ours {mine_on_compared}, tool {tool_errors} errors")
    f.check(mine_on_compared <= tool_errors, f"more errors than {TOOL} on {compared}: {mine_on_compared} > {tool_errors}")
    f.check(pooled <= MAX_WER, f"pooled word error rate {pooled:.3f} over {MAX_WER}")
    if not opus:
        check_other_rates(f, program, helper)
        check_unrelated_hints(f, program, pooled)
        check_joined_times(f, program)
    return f.finish()


def transcript(program, pcm, rate, words=(), times=False):
    settings = {"language": "en-US", "sampleRate": rate, "words": list(words), "times": times}
    out = run(program, header(settings) + pcm)
    assert out.returncode == 0, out.stderr
    return [line for line in parse_lines(out.stdout) if line["final"]]


def check_unrelated_hints(f, program, pooled):
    """Hints of words that are not said change the pooled error rate by at most 0.01, even
    hints that begin like common words ("and", "he", "had")."""
    hints = ["Okafor", "Whitfield", "Nubra", "zorblax", "Anderson", "Hewitt", "Hadley", "Uncle Tobias"]
    errors = words = 0
    for name, path, reference in clips():
        pcm, rate = pcm_of(path)
        text = normalised(" ".join(line["text"] for line in transcript(program, pcm, rate, hints)))
        e, n = word_errors(reference, text)
        errors += e
        words += n
    hinted = errors / max(words, 1)
    print(f"pooled word error rate with unrelated hints {hinted:.3f}, without {pooled:.3f}")
    f.check(abs(hinted - pooled) <= 0.01, f"unrelated hints moved the error rate from {pooled:.3f} to {hinted:.3f}")


def check_joined_times(f, program):
    """Three recordings joined by 1.5 s of silence: each one's first word starts within
    0.3 s after its audio begins, its last word ends before the next one begins, and the
    times are in order."""
    chosen = [c for c in clips() if c[0].startswith("sense_and_sensibility")][:3]
    silence = b"\0\0" * 24000
    joined, starts = b"", []
    for _, path, _ in chosen:
        pcm, rate = pcm_of(path)
        assert rate == 16000
        if joined:
            joined += silence
        starts.append(len(joined) / 2 / 16000)
        joined += pcm
    ends = starts[1:] + [len(joined) / 2 / 16000]
    lines = transcript(program, joined, 16000, times=True)
    words = [w for line in lines for w in line["words"]]
    print("joined clips:", [(round(w["start"], 2), w["text"]) for w in words])
    previous = 0.0
    for w in words:
        f.check(w["start"] >= previous - 1e-9 and w["end"] >= w["start"], f"joined clips: {w} out of order")
        previous = w["end"]
    for i, (start, end) in enumerate(zip(starts, ends)):
        inside = [w for w in words if start - 0.3 <= w["start"] < end]
        if not f.check(inside, f"joined clips: no word in clip {i}"):
            continue
        first, last = inside[0], inside[-1]
        f.check(start <= first["start"] <= start + 0.3,
                f"joined clips: clip {i} starts at {start:.2f} s, its first word at {first['start']:.2f} s")
        f.check(last["end"] <= end, f"joined clips: clip {i} ends at {end:.2f} s, its last word at {last['end']:.2f} s")


HINT_SENTENCES = [
    ("Please call doctor Okafor tomorrow morning.", ["Okafor"]),
    ("Mister Whitfield will meet us at the station.", ["Whitfield"]),
    ("The Nubra gateway keeps our data private.", ["Nubra"]),
    ("I sent the report to Okafor and Whitfield.", ["Okafor", "Whitfield"]),
    ("Nubra checks every message before it leaves.", ["Nubra"]),
]


def spoken_sentence(text, speak):
    """A sentence as nubra-speak speaks it (Opus packet records), or, without that program in the
    build, as Flite's "slt" voice (nubra-speak's English engine) speaks it (16-bit PCM): the
    settings to transcribe it with, less the hints, and the audio."""
    if speak:
        line = json.dumps({"text": text, "language": "en-US"}) + "\n"
        records = subprocess.run([speak], input=line.encode(), capture_output=True, check=True,
                                 timeout=60).stdout
        return {"language": "en-US", "sampleRate": 48000, "isOpus": True}, records
    with tempfile.NamedTemporaryFile(suffix=".wav") as wav:
        subprocess.run(["flite", "-voice", "slt", "-t", text, "-o", wav.name], check=True, capture_output=True)
        pcm, rate = pcm_of(wav.name)
        return {"language": "en-US", "sampleRate": rate}, pcm


def check_hints(program, _helper, speak):
    """Uncommon names come out once hinted, in at least four sentences of five and in more
    than without the hints."""
    f = Failures()
    names = sorted({n for _, ns in HINT_SENTENCES for n in ns})
    found = {False: 0, True: 0}
    print(f"sentences spoken by {speak or 'flite'}")
    for sentence, said in HINT_SENTENCES:
        settings, audio = spoken_sentence(sentence, speak)
        for hinted in (False, True):
            out = run(program, header({**settings, "words": names if hinted else [], "times": False}) + audio)
            assert out.returncode == 0, out.stderr
            text = " ".join(line["text"] for line in parse_lines(out.stdout) if line["final"])
            got = all(n.lower() in normalised(text).split() for n in said)
            found[hinted] += got
            print(f"{'with' if hinted else 'without'} hints: {text!r}")
    print(f"names found in {found[True]} of {len(HINT_SENTENCES)} with hints, {found[False]} without")
    f.check(found[True] >= 4, f"hinted names found in only {found[True]} of {len(HINT_SENTENCES)} sentences")
    f.check(found[True] > found[False], f"hints did not help: {found[True]} with, {found[False]} without")
    return f.finish()


def check_other_rates(f, program, helper):
    """PCM at rates other than the recogniser's goes through the resampler."""
    _, path, reference = next(c for c in clips() if c[0] == "goforward")
    pcm, rate = pcm_of(path)
    for target in (22050, 44100, 96000):
        resampled = subprocess.run([helper, "resample", str(rate), str(target)], input=pcm, capture_output=True,
                                   check=True).stdout
        settings = {"language": "en-US", "sampleRate": target, "words": [], "times": True}
        out = run(program, header(settings) + resampled)
        if not f.check(out.returncode == 0, f"{target} Hz: status {out.returncode} {out.stderr!r}"):
            continue
        duration = len(resampled) / 2 / target
        text = normalised(check_lines(f, f"{target} Hz", parse_lines(out.stdout), duration, True))
        print(f"goforward at {target} Hz: {text!r}")
        f.check(text == reference, f"{target} Hz: {text!r}")


def check_streaming(program, helper):
    """Records fed at real-time pace through a pipe: a provisional line comes before the
    writer is done, and the final lines are those of the same records written at once."""
    f = Failures()
    name, path, _ = clips()[0]
    pcm, rate = pcm_of(path)
    records = opus_records(helper, pcm, rate)
    packets = []
    at = 0
    while at + 2 <= len(records):
        length = struct.unpack(">H", records[at:at + 2])[0]
        packets.append(records[at:at + 2 + length])
        at += 2 + length
    settings = {"language": "en-US", "sampleRate": 48000, "isOpus": True, "words": [], "times": False}
    process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    written = {}

    def writer():
        process.stdin.write(header(settings))
        process.stdin.flush()
        start = time.monotonic()
        for i, packet in enumerate(packets):  # one 20 ms packet per 20 ms
            delay = start + i * 0.02 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            process.stdin.write(packet)
            process.stdin.flush()
        written["done"] = time.monotonic()
        process.stdin.close()

    thread = threading.Thread(target=writer)
    thread.start()
    arrivals = []
    for raw in process.stdout:
        arrivals.append((time.monotonic(), json.loads(raw)))
    thread.join(timeout=60)
    status = process.wait(timeout=60)
    process.stderr.close()
    f.check(status == 0, f"status {status}")
    provisional = [t for t, line in arrivals if not line["final"]]
    finals = [t for t, line in arrivals if line["final"]]
    f.check(provisional, "no provisional line")
    f.check(finals, "no final line")
    if provisional and "done" in written:
        lead = written["done"] - provisional[0]
        print(f"{name}: first provisional line {lead:.2f} s before the last packet was written")
        f.check(lead > 0, "the first provisional line came only after the input was written")

    at_once = run(program, header(settings) + records)
    paced_finals = [line["text"] for _, line in arrivals if line["final"]]
    batch_finals = [line["text"] for line in parse_lines(at_once.stdout) if line["final"]]
    f.check(paced_finals == batch_finals, f"paced finals {paced_finals} differ from {batch_finals}")
    return f.finish()


def without_model_store(folder):
    """Points the model store's folders at an empty one: the checks of English and of the
    failure words run as where only the English model is installed."""
    for name in ("NUBRA_MODELS_DIR", "HF_HUB_CACHE", "HF_HOME", "XDG_DATA_HOME"):
        os.environ[name] = folder


def main():
    program, helper, check = sys.argv[1:4]
    if check != "languages":
        empty = tempfile.TemporaryDirectory()
        without_model_store(empty.name)
    speak = sys.argv[4] if len(sys.argv) > 4 else None
    checks = {
        "errors": lambda: check_errors(program, helper),
        "pcm": lambda: check_wer(program, helper, opus=False),
        "opus": lambda: check_wer(program, helper, opus=True),
        "streaming": lambda: check_streaming(program, helper),
        "faults": lambda: check_faults(program, helper),
        "pause": lambda: check_pause(program, helper),
        "languages": lambda: check_languages(program, helper),
        "hints": lambda: check_hints(program, helper, speak),
    }
    return checks[check]()


if __name__ == "__main__":
    sys.exit(main())
