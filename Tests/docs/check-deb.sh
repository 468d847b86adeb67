#!/bin/sh
# The Debian package built by CPack: its files, its dependencies (every one a
# Debian package that is present here), and programs that run from its
# unpacked contents.
set -eu
build=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "deb: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/*.deb)
dpkg-deb --info "$deb" > "$work/info"
dpkg-deb --contents "$deb" | awk '{print $6}' > "$work/files"
depends=$(sed -n 's/^ Depends: //p' "$work/info")
[ -n "$depends" ] || fail "no Depends field"
echo "Depends: $depends"

has_file() { grep -qx "\./$1" "$work/files" || fail "the package lacks /$1"; }
has_program() { grep -qx "\./usr/s*bin/$1" "$work/files" || fail "the package lacks $1"; }
depends_on() {
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$1" ||
    fail "the package does not depend on $1"
}
depends_on libc6
has_file usr/share/doc/nubra/protocol.md
has_file usr/share/doc/nubra/examples/nubra_host.py
for program in "$@"; do
  has_program "$program"
  has_file "usr/share/man/man1/$program.1.gz"
done
case " $* " in *" nubra-vision "*) depends_on tesseract-ocr-script-latn ;; esac
# vision: the face model and the copyright file that gives its licence
case " $* " in *" nubra-vision "*)
  has_file usr/share/nubra/face_detection_back_256x256_barracuda.onnx
  has_file usr/share/doc/nubra/copyright ;;
esac
case " $* " in *" nubra-voice "*) depends_on gstreamer1.0-nice ;; esac
case " $* " in *" nubra-speech "*)
  depends_on pocketsphinx-en-us
  for f in usr/lib/nubra-speech/libonnxruntime.so.1 usr/share/nubra-speech/silero_vad_v5.onnx \
           usr/share/nubra-speech/moonshine/tokens.txt usr/share/doc/nubra/copyright \
           usr/share/nubra-speech/moonshine/tiny/encoder_model.onnx \
           usr/share/nubra-speech/moonshine/base/decoder_model_merged.onnx; do
    has_file "$f"
  done ;;
esac
case " $* " in *" NubraCapture "*)
  has_file usr/lib/systemd/system/nubra-capture.service
  has_file etc/nubra/capture.json
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/nubra/capture.json ||
    fail "the configuration is not a conffile"
  ;;
esac

# Every dependency is a Debian package installed here, so the same
# dependencies bring a clean machine to the state these programs run in.
# A dependency "a | b" is met by either alternative.
installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q 'install ok installed'; }
printf '%s\n' "$depends" | tr ',' '\n' > "$work/depends"
while read -r dependency; do
  met=no
  for package in $(printf '%s\n' "$dependency" | tr '|' '\n' | sed 's/^ *//; s/[ (].*//'); do
    if installed "$package"; then met=yes; fi
  done
  [ $met = yes ] || fail "dependency $dependency is not met by a Debian package installed here"
done < "$work/depends"

# A clean machine: apt, starting from an empty package database, finds
# every package the .deb needs in the Debian archive (a simulation only).
if ! command -v apt-get >/dev/null; then
  echo "no apt-get: the clean-machine check is left out"
elif ! apt-cache policy libc6 2>/dev/null | grep -q ' Packages$'; then
  echo "no package lists (apt-get update has not run): the clean-machine check is left out"
else
  : > "$work/empty-status"
  apt-get --simulate --no-install-recommends -o Debug::NoLocking=1 \
    -o Dir::State::status="$work/empty-status" install "$deb" > "$work/apt.log" 2>&1 || {
    tail -20 "$work/apt.log" >&2; fail "apt cannot install the package on a clean machine"; }
  grep -q '^Inst nubra ' "$work/apt.log" || fail "apt does not install the package: $(tail -5 "$work/apt.log")"
  echo "a clean machine needs $(grep -c '^Inst' "$work/apt.log") packages for it"
fi

dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
case " $* " in *" NubraCapture "*)
  grep -qx 'ExecStart=/usr/s*bin/NubraCapture /etc/nubra/capture.json' \
    "$work/root/usr/lib/systemd/system/nubra-capture.service" || fail "the service's ExecStart"
  ;;
esac
# The unpacked programs start and give their documented answers.
status() { set +e; "$@" > "$work/stdout" 2> "$work/stderr" < "$work/stdin"; echo $?; set -e; }
: > "$work/stdin"
for program in "$@"; do
  case $program in
    nubra-vision)
      [ "$(status "$bin/nubra-vision")" = 64 ] || fail "nubra-vision without a mode"
      grep -q '^usage: nubra-vision' "$work/stderr" || fail "nubra-vision usage text" ;;
    nubra-speak)
      [ "$(status "$bin/nubra-speak")" = 0 ] || fail "nubra-speak on empty input: $(cat "$work/stderr")" ;;
    nubra-speech)
      [ "$(status "$bin/nubra-speech")" = 1 ] || fail "nubra-speech without a header"
      [ "$(cat "$work/stderr")" = invalid_input ] || fail "nubra-speech word: $(cat "$work/stderr")" ;;
    nubra-models)
      [ "$(status "$bin/nubra-models")" = 64 ] || fail "nubra-models without a command"
      [ "$(status env NUBRA_MODELS_DIR="$work/models" "$bin/nubra-models" list)" = 0 ] ||
        fail "nubra-models list: $(cat "$work/stderr")"
      grep -qx "$work/models (user folder): missing" "$work/stdout" || fail "nubra-models list: $(cat "$work/stdout")" ;;
    nubra-voice)
      [ "$(status "$bin/nubra-voice")" = 0 ] || fail "nubra-voice on empty input"
      [ "$(cat "$work/stdout")" = '{"kind":"closed"}' ] || fail "nubra-voice report: $(cat "$work/stdout")" ;;
    NubraCapture)
      capture=$bin/NubraCapture
      [ -x "$capture" ] || capture=$work/root/usr/sbin/NubraCapture
      [ "$(status "$capture" "$work/no-such-config.json")" = 1 ] ||
        fail "NubraCapture with an unreadable configuration" ;;
  esac
done
