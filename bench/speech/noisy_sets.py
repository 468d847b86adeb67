"""English recordings made harder, the same way run after run, for speech_bench.py --robust:
white noise and babble over the LibriVox sentences of pocketsphinx-testdata, and the
telephone prompts of asterisk-core-sounds-en-wav at their own rate and upsampled. Also
libspeexdsp's noise suppressor, for trying it in front of the recogniser.

Every set is a list of (name, pcm, rate, reference): 16-bit little-endian mono samples and
the transcript.
"""

import ctypes
import os
import subprocess
import sys
import wave

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Tests", "speech"))
sys.path.insert(0, os.path.join(HERE, "whisper"))
import speech_e2e as e2e  # noqa: E402  the recordings with known words
import whisper_bench  # noqa: E402  the telephone prompts it scores
DATA = "/usr/share/pocketsphinx/test/data"
SOUNDS = "/usr/share/asterisk/sounds"
SETS = ("en-clean", "en-noise10", "en-babble10", "en-phone8k", "en-phone16k", "en-phone48k")


def samples_of(pcm):
    return numpy.frombuffer(pcm, dtype="<i2").astype(numpy.float64)


def pcm_of(samples):
    return numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2").tobytes()


def resampled(helper, pcm, source, target):
    """Through the helper's libsoxr conversion (high quality, no dither: the same bytes every run)."""
    if source == target:
        return pcm
    return subprocess.run([helper, "resample", str(source), str(target)], input=pcm, capture_output=True,
                          check=True).stdout


def active_frames(samples, rate):
    """The 20 ms frames within 30 dB of the loudest: the speech part of a clip."""
    step = rate // 50
    frames = samples[: len(samples) // step * step].reshape(-1, step)
    levels = numpy.mean(frames**2, axis=1)
    return frames[levels >= levels.max() / 1000]


def speech_power(samples, rate):
    return float(numpy.mean(active_frames(samples, rate) ** 2))


def librivox():
    """The five sentences of one LibriVox reader (16 kHz)."""
    return [(name, read(path), 16000, said) for name, path, said in e2e.clips() if "/librivox/" in path]


def read(path):
    if not path.endswith(".wav"):
        with open(path, "rb") as f:
            return f.read()
    with wave.open(path) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, path
        return w.readframes(w.getnframes())


def rate_of(path):
    if not path.endswith(".wav"):
        return 16000
    with wave.open(path) as w:
        return w.getframerate()


def prompts(count):
    """English telephone prompts (8 kHz) of five words or more with the package's transcripts,
    in name order, those the tests use left out: those bench/speech/whisper picks from."""
    folder = os.path.join(SOUNDS, whisper_bench.ASTERISK["en"])
    picked = whisper_bench.asterisk("en", None)
    found = sorted((os.path.relpath(path, folder)[:-4], path, said) for path, said in picked)
    return [(name, read(path), rate_of(path), said) for name, path, said in found[:count]]


def with_white_noise(clips, snr, takes):
    """Gaussian white noise at `snr` dB under the speech part of each clip, `takes` draws of
    it per clip (seeded)."""
    random = numpy.random.default_rng(10)
    out = []
    for take in range(takes):
        for name, pcm, rate, said in clips:
            samples = samples_of(pcm)
            noise = random.standard_normal(len(samples))
            noise *= numpy.sqrt(speech_power(samples, rate) / 10 ** (snr / 10) / numpy.mean(noise**2))
            out.append((f"{name}/{take}", pcm_of(samples + noise), rate, said))
    return out


def long_prompts(folder, count):
    """The first `count` recordings of a folder, in name order, of 3 s or more."""
    names = sorted(n for n in os.listdir(folder) if n.endswith(".wav"))
    paths = [os.path.join(folder, n) for n in names]
    return [p for p in paths if os.path.getsize(p) >= 3 * 2 * rate_of(p)][:count]


def talkers(helper):
    """Five voices other than the LibriVox reader, each its recordings' speech parts joined
    (16 kHz, equal power): the English, French and Italian prompt voices of the Asterisk
    sounds (upsampled from 8 kHz) and two speakers of pocketsphinx-testdata."""
    sources = [long_prompts(os.path.join(SOUNDS, voice), 12)
               for voice in ("en_US_f_Allison", "fr_CA_f_June", "it_IT_m_Carlo")]
    sources += [[os.path.join(DATA, "cards", f"00{i}.wav") for i in range(1, 6)],
                [os.path.join(DATA, n) for n in ("goforward.raw", "numbers.raw", "something.raw")]]
    voices = []
    for paths in sources:
        pieces = []
        for path in paths:
            pcm = resampled(helper, read(path), rate_of(path), 16000)
            pieces.append(active_frames(samples_of(pcm), 16000).ravel())
        voice = numpy.concatenate(pieces)
        voices.append(voice / numpy.sqrt(numpy.mean(voice**2)))
    return voices


def with_babble(clips, snr, helper, takes):
    """The five talkers summed, each from a seeded start, at `snr` dB under the speech part;
    `takes` draws per clip."""
    random = numpy.random.default_rng(24)
    voices = talkers(helper)
    out = []
    for take in range(takes):
        for name, pcm, rate, said in clips:
            assert rate == 16000
            samples = samples_of(pcm)
            babble = numpy.zeros(len(samples))
            for voice in voices:
                start = int(random.integers(0, len(voice)))
                babble += numpy.resize(numpy.roll(voice, -start), len(samples))
            babble *= numpy.sqrt(speech_power(samples, rate) / 10 ** (snr / 10) / numpy.mean(babble**2))
            out.append((f"{name}/{take}", pcm_of(samples + babble), rate, said))
    return out


def build(names, helper, phone_clips, takes):
    """The named sets: {name: clips}; `takes` noisy copies of each clean clip."""
    wanted = set(names)
    unknown = wanted - set(SETS)
    if unknown:
        raise SystemExit(f"unknown sets {sorted(unknown)}: choose among {', '.join(SETS)}")
    sets = {}
    clean = librivox()
    if "en-clean" in wanted:
        sets["en-clean"] = clean
    if "en-noise10" in wanted:
        sets["en-noise10"] = with_white_noise(clean, 10, takes)
    if "en-babble10" in wanted:
        sets["en-babble10"] = with_babble(clean, 10, helper, takes)
    phone = prompts(phone_clips) if wanted & {"en-phone8k", "en-phone16k", "en-phone48k"} else []
    for name, rate in (("en-phone8k", 8000), ("en-phone16k", 16000), ("en-phone48k", 48000)):
        if name in wanted:
            sets[name] = [(n, resampled(helper, pcm, r, rate), rate, said) for n, pcm, r, said in phone]
    return {name: sets[name] for name in names}


class Denoiser:
    """libspeexdsp's preprocessor with its noise suppression alone (no gain control, voice
    detection or dereverberation), 20 ms frames; declared from its documentation."""

    SET_DENOISE, SET_AGC, SET_DEREVERB, SET_NOISE_SUPPRESS = 0, 2, 8, 18

    def __init__(self, rate, suppress_db):
        self.lib = ctypes.CDLL("libspeexdsp.so.1")
        self.lib.speex_preprocess_state_init.restype = ctypes.c_void_p
        self.lib.speex_preprocess_state_init.argtypes = [ctypes.c_int, ctypes.c_int]
        self.lib.speex_preprocess_ctl.restype = ctypes.c_int
        self.lib.speex_preprocess_ctl.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
        self.lib.speex_preprocess_run.restype = ctypes.c_int
        self.lib.speex_preprocess_run.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16)]
        self.lib.speex_preprocess_state_destroy.argtypes = [ctypes.c_void_p]
        self.frame = rate // 50
        self.state = self.lib.speex_preprocess_state_init(self.frame, rate)
        if not self.state:
            raise RuntimeError("speex_preprocess_state_init failed")
        for request, value in ((self.SET_DENOISE, 1), (self.SET_AGC, 0), (self.SET_DEREVERB, 0),
                               (self.SET_NOISE_SUPPRESS, suppress_db)):
            number = ctypes.c_int(value)
            if self.lib.speex_preprocess_ctl(self.state, request, ctypes.byref(number)) != 0:
                raise RuntimeError(f"speex_preprocess_ctl {request} failed")

    def run(self, pcm):
        count = len(pcm) // 2
        frames = -(-count // self.frame)
        padded = pcm[: count * 2].ljust(frames * self.frame * 2, b"\0")
        buffer = (ctypes.c_int16 * (frames * self.frame)).from_buffer_copy(padded)
        for i in range(frames):
            self.lib.speex_preprocess_run(self.state, ctypes.cast(ctypes.byref(buffer, i * self.frame * 2),
                                                                  ctypes.POINTER(ctypes.c_int16)))
        return bytes(buffer)[: count * 2]

    def close(self):
        if self.state:
            self.lib.speex_preprocess_state_destroy(self.state)
            self.state = None


def denoised(clips, suppress_db):
    """Each clip through a fresh suppressor (it learns the noise from the clip's start)."""
    out = []
    for name, pcm, rate, said in clips:
        denoiser = Denoiser(rate, suppress_db)
        try:
            out.append((name, denoiser.run(pcm), rate, said))
        finally:
            denoiser.close()
    return out
