#!/usr/bin/env bash
# Remakes the seed corpora in tests/fuzz/corpus/ (small files: a few
# hundredths of a second of audio, headers, short INI and cue texts).
# The drive-answer seeds need the fuzz build: run ./scripts/fuzz once first.
set -euo pipefail
cd "$(dirname "$0")"
corpus=corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

seed() { mkdir -p "$corpus/$1"; cat >"$corpus/$1/$2"; }

# WAV files: every sample size the decoder passes through, and every
# compressed format the conversion component decodes.
wav=$corpus/fuzz_wav
conv=$corpus/fuzz_wav_convert
mkdir -p "$wav" "$conv"
sine=(-n -r 8000 -c 1)
sox "${sine[@]}" -b 16 "$wav/pcm16.wav" synth 0.01 sine 440
sox "${sine[@]}" -b 8 -e unsigned "$wav/pcm8.wav" synth 0.01 sine 440
sox -n -r 8000 -c 2 -b 24 "$wav/pcm24-stereo.wav" synth 0.005 sine 440
sox "${sine[@]}" -b 32 -e floating-point "$wav/float32.wav" synth 0.005 sine 440
ffmpeg -v error -y -f lavfi -i "sine=f=440:r=8000:d=0.004" -af "pan=3c|c0=c0|c1=c0|c2=c0" \
  -c:a pcm_s16le "$wav/extensible-3ch.wav"
sox "${sine[@]}" -e ms-adpcm "$conv/ms-adpcm.wav" synth 0.03 sine 440
sox "${sine[@]}" -e ima-adpcm "$conv/ima-adpcm.wav" synth 0.03 sine 440
sox "${sine[@]}" -e gsm-full-rate "$conv/gsm.wav" synth 0.04 sine 440
sox "${sine[@]}" -e a-law "$conv/alaw.wav" synth 0.01 sine 440
sox "${sine[@]}" -e u-law "$conv/ulaw.wav" synth 0.01 sine 440
ffmpeg -v error -y -f lavfi -i "sine=f=440:r=8000:d=0.1" -c:a libmp3lame -b:a 8k -f wav "$conv/mp3.wav"
ffmpeg -v error -y -f lavfi -i "sine=f=440:r=16000:d=0.08" -c:a mp2 -b:a 32k -f wav "$conv/mp2.wav"
cp "$wav/pcm8.wav" "$wav/pcm16.wav" "$wav/pcm24-stereo.wav" "$conv/"
# Layouts found in the wild: "fact" and "LIST" chunks, a chunk after the
# data, an odd-sized chunk with its pad byte, a data size past the end.
python3 - "$wav" <<'PY'
import struct, sys
out = sys.argv[1]
def chunk(cid, body, size=None):
    size = len(body) if size is None else size
    return cid + struct.pack('<I', size) + body + (b'\0' if len(body) % 2 else b'')
def riff(chunks, size=None):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body) if size is None else size) + body
fmt = chunk(b'fmt ', struct.pack('<HHIIHH', 1, 1, 8000, 16000, 2, 16))
data = bytes(range(64))
open(out + '/chunks-around-data.wav', 'wb').write(riff([
    chunk(b'LIST', b'INFOINAM\x05\0\0\0name\0\0'), fmt, chunk(b'fact', struct.pack('<I', 32)),
    chunk(b'data', data), chunk(b'odd ', b'abc'), chunk(b'id3 ', b'ID3')]))
open(out + '/data-before-fmt.wav', 'wb').write(riff([chunk(b'data', data), fmt]))
open(out + '/data-size-past-end.wav', 'wb').write(riff([fmt, chunk(b'data', data, size=0x7ffffff0)], size=0xfffffff0))
zero_rate = chunk(b'fmt ', struct.pack('<HHIIHHH', 0x11, 1, 8000, 0, 256, 4, 2) + struct.pack('<H', 505))
open(out + '/ima-zero-byte-rate.wav', 'wb').write(riff([zero_rate, chunk(b'fact', struct.pack('<I', 505)), chunk(b'data', bytes(256))]))
PY

# APE tags: version 2 with header, version 1 footer only, empty, binary item.
python3 - "$corpus/fuzz_ape_tag" <<'PY'
import os, struct, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
def item(key, value, flags=0):
    return struct.pack('<II', len(value), flags) + key + b'\0' + value
def tag(items, version=2000, header=True):
    body = b''.join(items)
    size = len(body) + 32
    flags = 0x80000000 if header else 0
    foot = b'APETAGEX' + struct.pack('<IIII', version, size, len(items), flags) + bytes(8)
    head = b'APETAGEX' + struct.pack('<IIII', version, size, len(items), flags | 0x20000000) + bytes(8) if header else b''
    return head + body + foot
audio = b'MAC ' + bytes(60)
open(out + '/v2-header.ape', 'wb').write(audio + tag([item(b'Artist', b'Someone'), item(b'Title', b'A song'), item(b'Genre', b'Rock\0Pop')]))
open(out + '/v1-footer.ape', 'wb').write(audio + tag([item(b'Album', b'Old')], version=1000, header=False))
open(out + '/empty.ape', 'wb').write(audio + tag([], header=False))
open(out + '/binary-item.ape', 'wb').write(audio + tag([item(b'Cover Art (Front)', b'front.jpg\0\xff\xd8\xff', flags=2)]))
PY

# ASF headers: WMA files with tags, cut after their header object.
for n in 1 2; do
  ffmpeg -v error -y -f lavfi -i "sine=f=440:r=22050:d=0.05" -c:a wmav2 -b:a 32k \
    -metadata title="Title $n" -metadata artist="Artist" -metadata album="Album" -metadata genre="Genre" \
    -metadata copyright="(c)" -metadata comment="Comment" -metadata track=$n -metadata date=2001 "$tmp/$n.wma"
  python3 - "$tmp/$n.wma" "$corpus/fuzz_asf_header/tags-$n.wma" <<'PY'
import os, struct, sys
data = open(sys.argv[1], 'rb').read()
size = struct.unpack('<Q', data[16:24])[0]
os.makedirs(os.path.dirname(sys.argv[2]), exist_ok=True)
open(sys.argv[2], 'wb').write(data[:size + 50])
PY
done

# Cue sheets of pressed discs over the images the target provides
# (image.bin: 400 sectors, second.bin: about 200).
seed fuzz_cue_sheet three-tracks.cue <<'CUE'
FILE "image.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 00 00:01:00
    INDEX 01 00:02:00
  TRACK 03 AUDIO
    INDEX 01 00:04:10
CUE
seed fuzz_cue_sheet two-files.cue <<'CUE'
REM GENRE Test
TITLE "Two files"
FILE image.bin BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
FILE "second.bin" BINARY
  TRACK 02 AUDIO
    PREGAP 00:02:00
    INDEX 00 00:00:00
    INDEX 01 00:00:30
CUE
seed fuzz_cue_sheet refused.cue <<'CUE'
FILE "image.iso" ISO
  TRACK 01 MODE1/2048
    INDEX 01 00:00:00
CUE

# CD-audio track records of the pressed disc the target serves (tracks at
# LBA 0, 450, 750 (data) and 937, lead-out 1200), and track names.
python3 - "$corpus/fuzz_cda" <<'PY'
import os, struct, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
def fsm(frames):
    return bytes([frames % 75, frames // 75 % 60, frames // 4500, 0])
def record(track, start, length):
    return (b'RIFF' + struct.pack('<I', 36) + b'CDDA' + b'fmt ' + struct.pack('<IHH', 24, 1, track)
            + struct.pack('<III', 0x1234abcd, start, length) + fsm(start + 150) + fsm(length))
for track, start, length in [(1, 0, 450), (2, 450, 300), (4, 937, 263)]:
    open(f'{out}/track{track:02d}.cda', 'wb').write(record(track, start, length))
for name in ['V:/Track02.cda', 'v:/track04.CDA', 'W:/Track01.cda']:
    open(f'{out}/name-{name[0]}{name[-6:-4]}', 'wb').write(b':' + name.encode())
PY

# disc.ini: a blank as the recorder writes it, a finished disc, an open
# track, a pressed disc and a drive with faults.
seed fuzz_disc_ini blank-cd-r.ini <<'INI'
[disc]
media=cd-r
tray=closed
leadin=97:26:65
leadout=79:59:74
image=
finalized=no
sessions=0
tracks=0
open_track_start=-1

[drive]
vendor=Pyrelle
product=Virtual CD-RW
revision=1.00
max_read_speed=7056
max_write_speed=7056
write_speeds=7056,5645,4234,2822,1411
buffer_kb=2048
underrun_protection=yes
cav_speeds=
speed_descriptors=yes
write_modes=tao,sao
test_write=yes
block_descriptors=no

[faults]
buffer_full_writes=0
write_error_lba=
refuse_write_page=no
fail_close_track=no
fail_close_session=no
becoming_ready=0
bad_page_lengths=no
refuse_set_speed=no
INI
seed fuzz_disc_ini finished.ini <<'INI'
[disc]
media=cd-r
finalized=yes
sessions=1
tracks=2
open_track_start=-1
[track01]
start=0
length=300
pregap=0
session=1
control=0
[track02]
start=450
length=75
pregap=150
session=1
control=0
INI
seed fuzz_disc_ini open-track.ini <<'INI'
[disc]
media=cd-rw
tracks=1
open_track_start=450
[track01]
start=0
length=300
[drive]
speed_descriptors=no
block_descriptors=yes
cav_speeds=7056
write_modes=tao,sao,raw16,raw96
INI
seed fuzz_disc_ini pressed.ini <<'INI'
[disc]
media=cd-rom
image=missing.cue
INI
seed fuzz_disc_ini faults.ini <<'INI'
[disc]
media=cd-r
leadout=00:10:00
[faults]
buffer_full_writes=3
write_error_lba=2
becoming_ready=2
bad_page_lengths=yes
refuse_set_speed=yes
fail_close_session=yes
INI

seed fuzz_settings_ini settings.ini <<'INI'
[General]
lblLocation=/home/user/Converted Audio
chkOpenFolder=1
chkOverwrite=0
chkSettings=1
chkSound=0

[Visualization]
cboNormalization=3

[MP3]
cboMP3Attributes=11
cboMP3Channel=1

[MP2]
cboMP2Attributes=33
cboMP2Channel=0

[VOX]
cboVOXAttributes=7
cboVOXChannel=0

[WMA]
cboWMAAttributes=2

[OGG]
cboOGGAttributes=67
cboOGGChannel=1

[WAV]
cboWAVAttributes=9
cboWAVChannel=1
INI

seed fuzz_wma_profiles profiles.prx <<'INI'
[Profile1]
Name=WMA 128 kbps, 44 kHz, Stereo
Details=44,100 Hz; Stereo; 128 kbps CBR
Rate=44100
Channels=2
Bitrate=128

[Profile2]
Name=WMA 32 kbps, 22 kHz, Mono
Details=22,050 Hz; Mono; 32 kbps CBR
Rate=22050
Channels=1
Bitrate=32

[Broken]
Name=no rate
Channels=2
Bitrate=64
INI

# Drive answers: what virtual recorders answer to the library's questions.
target=../../build-fuzz/tests/fuzz/fuzz_drive_answers
if [[ -x "$target" ]]; then
  rm -rf "$corpus/fuzz_drive_answers"
  PYRELLE_FUZZ_SEEDS="$PWD/$corpus/fuzz_drive_answers" "$target" >/dev/null 2>&1
else
  echo "make-seeds: build the fuzz targets first (./scripts/fuzz) for the drive-answer seeds" >&2
fi
du -sh "$corpus"
