#!/usr/bin/python3
"""nubra-speech with the tiny and the base model, side by side with pocketsphinx_continuous,
on the recordings with known words in pocketsphinx-testdata.

usage: speech_bench.py PROGRAM OPUS_RECORDS [--models tiny,base] [--no-tool] [--french STORE [--french-clips N]]
       speech_bench.py PROGRAM OPUS_RECORDS --robust [STORE] [--models tiny,base] [--sets A,B] [--denoise -15,-30]

Per recogniser, every run on one core (taskset -c 0):
- word error rate, pooled over the clips, scored without case and punctuation: PCM at
  16 kHz, PCM at 48 kHz and the Opus records made from the clips;
- processor seconds per second of audio and wall time, at full speed (clip by clip, model
  loading included) and fed at real-time pace (the clips joined by 1.5 s of silence, in
  20 ms pieces, so the provisional re-decodes are paid for too);
- peak memory (the largest resident set of any run);
- at real-time pace: the delay from the start of each clip's speech to the first
  provisional line after it, and from the end of its speech to its final line.

With --french, the same for French on the multilingual model of the model store STORE:
recorded telephone prompts of asterisk-core-sounds-fr-wav (8 kHz, fed at their own rate)
with the package's own transcripts, those of the tests left out.

With --robust, English made harder (noisy_sets.py), every clip in its own run, finals scored:
en-clean (the LibriVox sentences), en-noise10 (white noise at 10 dB under the speech part),
en-babble10 (five other talkers at 10 dB; --takes draws of the noise per sentence, 3 unless
told), en-phone8k (English telephone prompts of asterisk-core-sounds-en-wav at their 8 kHz),
en-phone16k and en-phone48k (the same upsampled); on Moonshine (each of --models, in an
empty model store) and, when STORE is given, on whatever serves English from that store
(the multilingual model once installed). --denoise puts the clean and noisy sets through
libspeexdsp's noise suppressor first, at each level given (dB), as an experiment: the
program itself does not.

The English runs without a STORE always use an empty model store, so that Moonshine is what
they measure wherever the multilingual model is installed.
"""
import gzip

import argparse
import json
import os
import resource
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Tests", "speech"))
import speech_e2e as e2e  # noqa: E402  clips, scoring and helpers of the end-to-end tests
import noisy_sets  # noqa: E402

CORE = ["taskset", "-c", "0"]
STORE_VARIABLES = ("NUBRA_MODELS_DIR", "HF_HUB_CACHE", "HF_HOME", "XDG_DATA_HOME")


def without_store(folder):
    """The environment with every model store folder pointed at `folder` (empty): Moonshine alone."""
    return {**os.environ, **{name: folder for name in STORE_VARIABLES}}


def measured(command, data, env=None):
    """Runs `command` on `data`: (stdout, cpu seconds, wall seconds, peak resident MiB)."""
    start = time.monotonic()
    process = subprocess.Popen(CORE + command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env)
    out = []
    reader = threading.Thread(target=lambda: out.append(process.stdout.read()))
    reader.start()
    process.stdin.write(data)
    process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    reader.join()
    process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - start
    assert process.returncode == 0, command
    return out[0], usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024


def finals_text(stdout):
    return " ".join(line["text"] for line in e2e.parse_lines(stdout) if line["final"])


def speech_bounds(pcm, rate=16000):
    """First and last 20 ms frame (seconds) whose level is within 30 dB of the clip's loudest."""
    count = len(pcm) // 2
    samples = struct.unpack(f"<{count}h", pcm[:count * 2])
    step = rate // 50
    levels = [sum(s * s for s in samples[i:i + step]) / step for i in range(0, count - step + 1, step)]
    loud = max(levels)
    active = [i for i, level in enumerate(levels) if level >= loud / 1000]
    return active[0] * 0.02, (active[-1] + 1) * 0.02


def ours(program, helper, model, empty):
    env = {**without_store(empty), "NUBRA_SPEECH_MODEL": model}
    command = [program]
    result = {"errors": {}, "words": 0}
    cpu = wall = audio = peak = 0.0
    forms = ("pcm16", "pcm48", "opus")
    errors = {f: 0 for f in forms}
    words = 0
    for name, path, reference in e2e.clips():
        pcm, rate = e2e.pcm_of(path)
        words += len(reference.split())
        inputs = {
            "pcm16": ({"sampleRate": rate}, pcm),
            "pcm48": ({"sampleRate": 48000},
                      subprocess.run([helper, "resample", str(rate), "48000"], input=pcm, capture_output=True,
                                     check=True).stdout),
            "opus": ({"sampleRate": 0, "isOpus": True}, e2e.opus_records(helper, pcm, rate)),
        }
        for form, (settings, data) in inputs.items():
            document = e2e.header({"language": "en-US", "words": [], **settings})
            stdout, c, w, p = measured(command, document + data, env)
            text = e2e.normalised(finals_text(stdout))
            errors[form] += e2e.word_errors(reference, text)[0]
            peak = max(peak, p)
            if form == "pcm16":
                cpu += c
                wall += w
                audio += len(pcm) / 2 / rate
    result["wer"] = {f: errors[f] / words for f in forms}
    result["wer_pooled"] = sum(errors.values()) / (3 * words)
    result["full_cpu_per_s"] = cpu / audio
    result["full_wall"] = wall
    result["peak_mib"] = peak
    result.update(paced(program, env))
    return result


def paced(program, env, pieces=None, rate=16000, language="en-US"):
    """Clips (PCM at `rate`; the LibriVox clips and goforward unless given) joined by 1.5 s
    of silence, fed at real-time pace."""
    if pieces is None:
        pieces = []
        for name, path, _ in e2e.clips():
            if name != "tidigits-2934z":
                pcm, clip_rate = e2e.pcm_of(path)
                assert clip_rate == rate
                pieces.append(pcm)
    per_second = 2 * rate
    joined = b""
    spans = []
    for pcm in pieces:
        if joined:
            joined += b"\0\0" * (rate * 3 // 2)
        begin, end = speech_bounds(pcm, rate)
        offset = len(joined) / per_second
        spans.append((offset + begin, offset + end))
        joined += pcm
    joined += b"\0\0" * rate
    duration = len(joined) / per_second
    document = e2e.header({"language": language, "sampleRate": rate, "words": []})
    process = subprocess.Popen(CORE + [program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env)
    process.stdin.write(document)
    process.stdin.flush()
    clock = {}

    def writer():
        piece = per_second // 50  # 20 ms
        time.sleep(2.0)  # the models load first
        clock["start"] = time.monotonic()
        for i in range(0, len(joined), piece):
            delay = clock["start"] + i / per_second - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            process.stdin.write(joined[i:i + piece])
            process.stdin.flush()
        process.stdin.close()

    thread = threading.Thread(target=writer)
    thread.start()
    arrivals = [(time.monotonic(), json.loads(raw)) for raw in process.stdout]
    thread.join()
    _, _, usage = os.wait4(process.pid, 0)
    start = clock["start"]
    firsts, finals = [], []
    for i, (begin, end) in enumerate(spans):
        limit = spans[i + 1][0] if i + 1 < len(spans) else duration + 10
        provisional = [t - start for t, line in arrivals if not line["final"] and begin <= t - start < limit]
        final = [t - start for t, line in arrivals if line["final"] and end <= t - start < limit + 1.0]
        if provisional:
            firsts.append(provisional[0] - begin)
        if final:
            finals.append(final[0] - end)
    return {
        "paced_cpu_per_s": (usage.ru_utime + usage.ru_stime) / duration,
        "first_provisional": (min(firsts, default=float("nan")), max(firsts, default=float("nan")), len(firsts)),
        "final_delay": (min(finals, default=float("nan")), max(finals, default=float("nan")), len(finals)),
        "clips": len(spans),
    }


def french_clips(count):
    """(name, samples, transcript) of French prompts of at least five words, the tests' left out."""
    tested = {name for name, _ in e2e.FRENCH_CLIPS} | {
        "demo-congrats", "demo-thanks", "conf-onlyperson", "confbridge-removed", "conf-invalid",
        "check-number-dial-again", "agent-user", "demo-nomatch"}
    chosen = []
    with gzip.open("/usr/share/doc/asterisk-core-sounds-fr/core-sounds-fr.txt.gz", "rt") as listing:
        for line in listing:
            name, colon, said = line.partition(":")
            path = os.path.join(e2e.FRENCH, name.strip() + ".wav")
            if not colon or name.startswith(";") or name in tested or not os.path.exists(path):
                continue
            said = said.strip()
            if len(said.split()) < 5 or "[" in said or "(" in said:
                continue
            pcm, rate = e2e.pcm_of(path)
            chosen.append((name, pcm, rate, said))
            if len(chosen) == count:
                break
    return chosen


def french(program, store, count):
    env = {**os.environ, "NUBRA_MODELS_DIR": store}
    cpu = wall = audio = peak = 0.0
    errors = words = 0
    chosen = french_clips(count)
    for name, pcm, rate, said in chosen:
        document = e2e.header({"language": "fr-FR", "sampleRate": rate, "words": []})
        stdout, c, w, p = measured([program], document + pcm, env)
        e, n = e2e.word_errors(e2e.scored(said), e2e.scored(finals_text(stdout)))
        errors, words = errors + e, words + n
        cpu, wall, audio, peak = cpu + c, wall + w, audio + len(pcm) / 2 / rate, max(peak, p)
    result = {"wer": {"pcm8": errors / words}, "wer_pooled": errors / words, "full_cpu_per_s": cpu / audio,
              "full_wall": wall, "peak_mib": peak, "french_clips": len(chosen), "words": words}
    rates = {rate for _, _, rate, _ in chosen}
    assert len(rates) == 1
    result.update(paced(program, env, [pcm for _, pcm, _, _ in chosen[:12]], rates.pop(), "fr-FR"))
    return result


def scored_set(program, env, clips, show=False):
    """Word errors of the finals over a set, every clip in its own run."""
    errors = words = 0
    cpu = wall = audio = peak = 0.0
    for name, pcm, rate, said in clips:
        document = e2e.header({"language": "en-US", "sampleRate": rate, "words": []})
        stdout, c, w, p = measured([program], document + pcm, env)
        heard = e2e.normalised(finals_text(stdout))
        e, n = e2e.word_errors(e2e.normalised(said), heard)
        if show:
            print(f"    {name} {e}/{n}: {heard!r}", flush=True)
        errors, words = errors + e, words + n
        cpu, wall, audio, peak = cpu + c, wall + w, audio + len(pcm) / 2 / rate, max(peak, p)
    return {"clips": len(clips), "words": words, "errors": errors, "wer": errors / max(words, 1),
            "cpu_per_s": cpu / audio, "wall": wall, "peak_mib": peak}


def robust(program, helper, store, models, names, levels, phone_clips, takes, empty, show, with_pace):
    sets = noisy_sets.build(names, helper, phone_clips, takes)
    for level in levels:
        for name in ("en-clean", "en-noise10", "en-babble10"):
            if name in sets:
                sets[f"{name} ns{level}"] = noisy_sets.denoised(sets[name], level)
    engines = [(f"Moonshine {model}", {**without_store(empty), "NUBRA_SPEECH_MODEL": model}) for model in models]
    if store:
        served = "Whisper base" if os.path.isdir(os.path.join(store, "onnx-community", "whisper-base")) else "English"
        engines.append((f"{served} (store)", {**without_store(empty), "NUBRA_MODELS_DIR": store}))
    rows, timings = [], {}
    for engine, env in engines:
        for name, clips in sets.items():
            result = {"engine": engine, "set": name, **scored_set(program, env, clips, show)}
            print(json.dumps(result), flush=True)
            rows.append(result)
        if with_pace:
            timings[engine] = paced(program, env)
            print(engine, "paced", json.dumps(timings[engine]), flush=True)
    print()
    print("| engine | set | clips | words | WER | CPU s per audio s | peak MiB |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['engine']} | {r['set']} | {r['clips']} | {r['words']} | {r['wer']:.3f} | {r['cpu_per_s']:.3f} | "
              f"{r['peak_mib']:.0f} |")
    if timings:
        print()
        print("| engine (clean, real-time pace) | CPU s per audio s | 1st provisional s | final s |")
        print("|---|---|---|---|")
        for engine, t in timings.items():
            first, final = t["first_provisional"], t["final_delay"]
            print(f"| {engine} | {t['paced_cpu_per_s']:.3f} | {first[0]:.2f}..{first[1]:.2f} | "
                  f"{final[0]:.2f}..{final[1]:.2f} |")


def tool():
    cpu = wall = audio = peak = 0.0
    errors = words = 0
    for name, path, reference in e2e.clips():
        pcm, rate = e2e.pcm_of(path)
        with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
            raw.write(pcm)
            raw.flush()
            stdout, c, w, p = measured([e2e.TOOL, "-infile", raw.name, "-logfn", "/dev/null"], b"")
        text = e2e.normalised(" ".join(stdout.decode().split()))
        errors += e2e.word_errors(reference, text)[0]
        words += len(reference.split())
        cpu, wall, audio, peak = cpu + c, wall + w, audio + len(pcm) / 2 / rate, max(peak, p)
    return {"wer": {"pcm16": errors / words}, "wer_pooled": errors / words, "full_cpu_per_s": cpu / audio,
            "full_wall": wall, "peak_mib": peak}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("helper")
    parser.add_argument("--models", default="tiny,base")
    parser.add_argument("--no-tool", action="store_true")
    parser.add_argument("--french", metavar="STORE", help="a model store holding the multilingual model")
    parser.add_argument("--french-clips", type=int, default=60)
    parser.add_argument("--robust", nargs="?", const="", metavar="STORE",
                        help="English in noise and on the telephone; STORE: a model store to measure as well")
    parser.add_argument("--sets", default=",".join(noisy_sets.SETS), help="the --robust sets")
    parser.add_argument("--phone-clips", type=int, default=60, help="telephone prompts of the --robust sets")
    parser.add_argument("--takes", type=int, default=3, help="noisy copies of each clean clip (--robust)")
    parser.add_argument("--denoise", default="", metavar="DB,DB", help="noise suppression levels to try (--robust)")
    parser.add_argument("--core", type=int, default=0, help="the processor every run is pinned to")
    parser.add_argument("--show", action="store_true", help="print every transcript of the --robust sets")
    parser.add_argument("--paced", action="store_true",
                        help="with --robust: also the clean clips at real-time pace, per engine (delays, processor)")
    args = parser.parse_args()
    CORE[-1] = str(args.core)
    empty = tempfile.TemporaryDirectory()
    if args.robust is not None:
        robust(args.program, args.helper, args.robust, list(filter(None, args.models.split(","))),
               list(filter(None, args.sets.split(","))), [int(v) for v in filter(None, args.denoise.split(","))],
               args.phone_clips, args.takes, empty.name, args.show, args.paced)
        return
    rows = {}
    if args.french:
        rows["nubra-speech fr-FR"] = french(args.program, args.french, args.french_clips)
        print("french", json.dumps(rows["nubra-speech fr-FR"]), flush=True)
    for model in filter(None, args.models.split(",")):
        rows[f"nubra-speech {model}"] = ours(args.program, args.helper, model, empty.name)
        print(model, json.dumps(rows[f"nubra-speech {model}"]), flush=True)
    if not args.no_tool:
        rows[e2e.TOOL] = tool()
    print()
    print(f"{'recogniser':28} {'WER 16k/48k/opus':>20} {'pooled':>7} {'cpu/s full':>10} {'cpu/s paced':>11} "
          f"{'wall s':>7} {'peak MiB':>8} {'1st prov s':>12} {'final s':>12}")
    for name, r in rows.items():
        wer = "/".join(f"{v:.3f}" for v in r["wer"].values())
        paced_cpu = f"{r['paced_cpu_per_s']:.3f}" if "paced_cpu_per_s" in r else "-"
        first = "{:.2f}..{:.2f}".format(*r["first_provisional"][:2]) if "first_provisional" in r else "-"
        final = "{:.2f}..{:.2f}".format(*r["final_delay"][:2]) if "final_delay" in r else "-"
        print(f"{name:28} {wer:>20} {r['wer_pooled']:7.3f} {r['full_cpu_per_s']:10.3f} {paced_cpu:>11} "
              f"{r['full_wall']:7.1f} {r['peak_mib']:8.0f} {first:>12} {final:>12}")


if __name__ == "__main__":
    main()
