#!/usr/bin/python3
"""The multilingual model (onnx-community/whisper-base) per variant, on recorded speech
that its tests do not use:
- en-clean: the LibriVox sentences of pocketsphinx-testdata (16 kHz);
- en-noise10: the same with white noise at 10 dB SNR (fixed seed);
- en-phone, fr-phone, es-phone, it-phone: telephone prompts (8 kHz) of
  asterisk-core-sounds-{en,fr,es,it}-wav with the transcripts of asterisk-core-sounds-*
  (sentences of five words or more; the French clips of the tests left out);
- quiet: 5 s of silence and of faint noise, where every word heard is an error.

usage: whisper_bench.py WHISPER_BENCH RUNTIME_LIBRARY [--variants fp32,mixed,int8] [--clips N]

The model files come from the model store ($NUBRA_MODELS_DIR). Every run is on one core
(taskset -c 0). Per variant and set: the pooled word error rate (case, punctuation and
single digits against number words aside), processor seconds per audio second (every call
encodes a whole 30 s window, so short clips cost more per second), and the peak resident
memory of the process; processor seconds per clip and for loading the model.
"""

import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import wave

import numpy

VARIANTS = {
    "fp32": ("onnx/encoder_model.onnx", "onnx/decoder_model_merged.onnx"),
    "mixed": ("onnx/encoder_model.onnx", "onnx/decoder_model_merged_quantized.onnx"),
    "int8": ("onnx/encoder_model_quantized.onnx", "onnx/decoder_model_merged_quantized.onnx"),
}
REPOSITORY = "onnx-community/whisper-base"
LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"
ASTERISK = {"en": "en_US_f_Allison", "fr": "fr_CA_f_June", "es": "es_MX_f_Allison", "it": "it_IT_m_Carlo"}
# Clips of Tests/speech/whisper: not scored here.
TESTED = {"demo-congrats", "demo-thanks", "conf-onlyperson", "confbridge-removed", "conf-invalid",
          "check-number-dial-again", "agent-user", "demo-nomatch", "demo-echotest", "agent-pass", "auth-incorrect"}
NUMBERS = {
    "en": "zero one two three four five six seven eight nine ten",
    "fr": "zéro un deux trois quatre cinq six sept huit neuf dix",
    "es": "cero uno dos tres cuatro cinco seis siete ocho nueve diez",
    "it": "zero uno due tre quattro cinque sei sette otto nove dieci",
}


def words(text, language):
    numbers = NUMBERS[language].split()
    out = []
    for word in re.split(r"[^\w]+", unicodedata.normalize("NFC", text.lower())):
        if not word or word == "_":
            continue
        if word.isdigit() and int(word) <= 10:
            word = numbers[int(word)]
        out.append(word)
    return out


def edits(reference, hypothesis):
    row = list(range(len(hypothesis) + 1))
    for i, said in enumerate(reference, 1):
        diagonal, row[0] = row[0], i
        for j, heard in enumerate(hypothesis, 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diagonal + (said != heard))
    return row[-1]


def librivox():
    found = []
    with open(os.path.join(LIBRIVOX, "transcription")) as f:
        for line in f:
            said, _, name = line.strip().rpartition(" (")
            said = " ".join(w for w in said.split() if w not in ("<s>", "</s>"))
            found.append((os.path.join(LIBRIVOX, name.rstrip(")") + ".wav"), said))
    return found


def asterisk(language, count):
    folder = os.path.join("/usr/share/asterisk/sounds", ASTERISK[language])
    listing = f"/usr/share/doc/asterisk-core-sounds-{language}/core-sounds-{language}.txt.gz"
    if not os.path.isdir(folder) or not os.path.exists(listing):
        sys.exit(f"install asterisk-core-sounds-{language}-wav and asterisk-core-sounds-{language}")
    found = []
    with gzip.open(listing, "rt", encoding="utf-8", errors="replace") as f:
        for line in f:
            name, colon, said = line.partition(":")
            name, said = name.strip(), said.strip()
            if not colon or line.startswith(";") or name in TESTED or re.search(r"[\[\](){}<>]", said):
                continue
            path = os.path.join(folder, name + ".wav")
            if len(said.split()) >= 5 and os.path.exists(path):
                found.append((path, said))
    return sorted(found)[:count]


def read(path):
    with wave.open(path) as w:
        data = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(numpy.float64)
        return data[:: w.getnchannels()], w.getframerate()


def write(path, samples, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2").tobytes())


def noisy(clips, snr, folder):
    random = numpy.random.default_rng(10)
    out = []
    for path, said in clips:
        samples, rate = read(path)
        noise = random.standard_normal(len(samples))
        noise *= numpy.sqrt(numpy.mean(samples**2) / 10 ** (snr / 10)) / numpy.sqrt(numpy.mean(noise**2))
        target = os.path.join(folder, "noise-" + os.path.basename(path))
        write(target, samples + noise, rate)
        out.append((target, said))
    return out


def quiet(folder):
    random = numpy.random.default_rng(5)
    silence = os.path.join(folder, "silence.wav")
    write(silence, numpy.zeros(80000), 16000)
    faint = os.path.join(folder, "faint-noise.wav")
    write(faint, random.standard_normal(80000) * 30, 16000)
    return [(silence, ""), (faint, "")]


def run(tool, runtime, store, variant, language, clips):
    encoder, decoder = VARIANTS[variant]
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as listing:
        listing.write("".join(path + "\n" for path, _ in clips))
        listing.flush()
        root = os.path.join(store, REPOSITORY)
        out = subprocess.run(["taskset", "-c", "0", tool, runtime, os.path.join(root, encoder),
                              os.path.join(root, decoder), language, listing.name],
                             capture_output=True, text=True, check=True).stdout.splitlines()
    heard = dict(line.split("\t", 1) for line in out[:-1])
    figures = dict(zip(out[-1].split()[::2], map(float, out[-1].split()[1::2])))
    errors = sum(edits(words(said, language), words(heard.get(path, ""), language)) for path, said in clips)
    total = sum(len(words(said, language)) for _, said in clips)
    return errors, total, figures, heard


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("runtime")
    parser.add_argument("--variants", default="fp32,mixed,int8")
    parser.add_argument("--clips", type=int, default=60, help="telephone prompts per language at most")
    parser.add_argument("--show", action="store_true", help="print every transcript")
    arguments = parser.parse_args()
    store = os.environ.get("NUBRA_MODELS_DIR")
    if not store:
        sys.exit("set NUBRA_MODELS_DIR to a model store holding " + REPOSITORY)
    with tempfile.TemporaryDirectory() as folder:
        sets = [("en-clean", "en", librivox()), ("en-noise10", "en", noisy(librivox(), 10, folder)),
                ("en-phone", "en", asterisk("en", arguments.clips)), ("fr-phone", "fr", asterisk("fr", arguments.clips)),
                ("es-phone", "es", asterisk("es", arguments.clips)), ("it-phone", "it", asterisk("it", arguments.clips)),
                ("quiet", "en", quiet(folder))]
        print("| variant | set | clips | words | WER | CPU s per audio s | CPU s per clip | load s | peak MiB |")
        print("|---|---|---|---|---|---|---|---|---|")
        for variant in arguments.variants.split(","):
            for name, language, clips in sets:
                errors, total, figures, heard = run(arguments.tool, arguments.runtime, store, variant, language, clips)
                rate = f"{errors / total:.3f}" if total else f"{errors} words"
                print(f"| {variant} | {name} | {len(clips)} | {total} | {rate} | "
                      f"{figures['cpu_per_audio_s']:.3f} | {figures['cpu_per_call_s']:.2f} | {figures['load_s']:.2f} | "
                      f"{figures['peak_mib']:.0f} |", flush=True)
                if arguments.show:
                    for path, said in clips:
                        print(f"    {os.path.basename(path)}: {heard.get(path, '')!r} / {said!r}")


if __name__ == "__main__":
    main()
