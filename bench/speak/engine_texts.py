#!/usr/bin/python3
"""Runs nubra-speak over texts built by repeating small units (numbers,
abbreviations, punctuation, symbols, addresses) in every engine's languages,
one process per text, and lists every text that did not end with status 0 or
took longer than the slow mark. Bounded: a fixed list of texts, at most 60 s
each. On demand:

    bench/speak/engine_texts.py <build>/bin/nubra-speak [repeats ...] [--workers N]

The speech engines' own parsers are where odd text breaks things: this found
the full-stop chains and punctuation runs that the engines' adaptors now cut.
"""
import argparse
import concurrent.futures
import json
import subprocess
import time

UNITS = ['1.', '1,', '1:', '12:30', '1/2', '$1', '1%', '1e5', 'MCM', 'IV.', '#1', '@a', 'a@b.c', 'http://a.b/',
         '1st', '2nd', 'a-', '-1', '1-', '(a)', '[1]', '"a"', "a'", "'a", 'A&B', 'a_b', '~', '\u00e6\u00f8\u00e5',
         '\u00bd', '\u2153', '\u2167', '\u0661', '\u00b2', '\u2460', '1.5', '.5', '1..', '0x1F', 'A1', '1A', 'Dr.',
         'St.', 'e.g.', 'i.e.', 'etc.', 'vs.', 'Mr.', '\u20ac1', '1\u20ac', '\u00a31', '1\u00b0C', '+45',
         '1\u00a0000', '10:00am', '3pm', 'AM', 'a.m.', 'CO2', 'H2O', 'A.', 'a.', '.', '!?', '\u4e00.', '5\n.']
SEPARATORS = ['', ' ', '\n', ', ']
LANGUAGES = ['en', 'da', 'de', 'fr', 'fi', 'zh']
SLOW_SECONDS = 20


def run(program, case):
    unit, separator, repeats, language = case
    line = json.dumps({'text': (unit + separator) * repeats, 'language': language, 'marksEnd': True}) + '\n'
    began = time.monotonic()
    try:
        result = subprocess.run([program], input=line.encode(), capture_output=True, timeout=60)
        status = result.returncode
    except subprocess.TimeoutExpired:
        status = 'timeout'
    return case, status, time.monotonic() - began


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('program')
    parser.add_argument('repeats', nargs='*', type=int, default=[90, 400])
    parser.add_argument('--workers', type=int, default=6)
    arguments = parser.parse_args()
    cases = [(u, s, n, l) for u in UNITS for s in SEPARATORS for n in arguments.repeats for l in LANGUAGES]
    failed = slow = 0
    began = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(arguments.workers) as pool:
        for case, status, seconds in pool.map(lambda case: run(arguments.program, case), cases):
            if status != 0:
                failed += 1
                print('FAILED', repr(case), status, flush=True)
            elif seconds > SLOW_SECONDS:
                slow += 1
                print('slow', repr(case), f'{seconds:.1f} s', flush=True)
    print(f'{len(cases)} texts in {time.monotonic() - began:.0f} s: {failed} failed, {slow} slower than {SLOW_SECONDS} s')
    return 1 if failed else 0


if __name__ == '__main__':
    raise SystemExit(main())
