#!/usr/bin/env python3
"""Writes the loaders' seed corpus: tiny WAV and MP3 files, whole and damaged.

Names tell the corpus test what to expect: wav_ok_* load as WAV, mp3_ok_* as
MP3, bad_* as neither; crash_* (inputs the fuzzer once found) may do anything
but crash. The MP3s are our own sines encoded by the lame command.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def chunk(cid, body, stated=None):
    data = cid + struct.pack("<I", len(body) if stated is None else stated) + body
    return data + (b"\0" if len(body) % 2 else b"")


def fmt_body(tag=1, channels=1, rate=44100, bits=16, extra=None):
    align = channels * ((bits + 7) // 8)
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extra is not None:
        body += struct.pack("<H", len(extra)) + extra
    return body


def riff(chunks, form=b"WAVE"):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def sine16(freqs, rate, seconds):
    frames = int(rate * seconds)
    out = bytearray()
    for i in range(frames):
        for f in freqs:
            out += struct.pack("<h", int(9000 * math.sin(2 * math.pi * f * i / rate)))
    return bytes(out)


def lame(pcm, rate, channels, kbps, extra=()):
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "in.wav")
        mp3 = os.path.join(d, "out.mp3")
        with open(wav, "wb") as f:
            f.write(riff([chunk(b"fmt ", fmt_body(1, channels, rate, 16)), chunk(b"data", pcm)]))
        subprocess.run(["lame", "--quiet", "-m", "m" if channels == 1 else "s",
                        "--resample", "%g" % (rate / 1000), "-b", str(kbps), *extra, wav, mp3],
                       check=True)
        with open(mp3, "rb") as f:
            return f.read()


def id3(size):
    return b"ID3\3\0\0" + bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127]) \
        + b"\0" * size


def main():
    os.makedirs(OUT, exist_ok=True)
    mono8 = bytes(range(0, 256, 9))
    stereo16 = sine16([440, 660], 48000, 0.002)
    fmt16 = chunk(b"fmt ", fmt_body(1, 2, 48000, 16))
    files = {
        "wav_ok_mono8_22050": riff([chunk(b"fmt ", fmt_body(1, 1, 22050, 8)), chunk(b"data", mono8)]),
        "wav_ok_stereo16_48000": riff([fmt16, chunk(b"data", stereo16)]),
        "wav_ok_long_fmt_and_list": riff([chunk(b"LIST", b"abc"), chunk(b"fmt ", fmt_body(1, 1, 8000, 16, b"xyz")),
                                          chunk(b"data", stereo16[:40])]),
        "wav_ok_empty_data": riff([fmt16, chunk(b"data", b"")]),
        "wav_ok_data_claims_more": riff([fmt16, chunk(b"data", stereo16[:30], stated=5000)]),
        "bad_wav_cut_in_fmt": riff([fmt16, chunk(b"data", stereo16)])[:28],
        "bad_wav_data_before_fmt": riff([chunk(b"data", stereo16[:16]), fmt16]),
        "bad_wav_adpcm": riff([chunk(b"fmt ", fmt_body(2, 1, 44100, 4)), chunk(b"data", b"\0" * 16)]),
        "bad_wav_rate_4e9": riff([chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 4000000000, 0, 2, 16)),
                                  chunk(b"data", b"\1" * 16)]),
        "bad_wav_65535_channels": riff([chunk(b"fmt ", fmt_body(1, 65535, 8000, 8)),
                                        chunk(b"data", b"\1" * 16)]),
        "bad_wav_align_disagrees": riff([chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 44100, 176400, 2, 16)),
                                         chunk(b"data", b"\1" * 16)]),
        "bad_wav_zero_align": riff([chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 44100, 0, 0, 16)),
                                    chunk(b"data", b"\1" * 16)]),
    }
    # every accepted sample format, plain and in the extensible header
    frames = [(i * 2654435761) & 0xFFFFFFFF for i in range(24)]
    pcm24 = b"".join(struct.pack("<I", f)[:3] for f in frames)
    pcm32 = b"".join(struct.pack("<I", f) for f in frames)
    flt32 = b"".join(struct.pack("<f", math.sin(i)) for i in range(24))
    flt64 = b"".join(struct.pack("<d", math.sin(i) * 1.5) for i in range(24))

    def ext(channels, rate, bits, sub):
        guid = struct.pack("<H", sub) + bytes([0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
        return chunk(b"fmt ", fmt_body(0xFFFE, channels, rate, bits,
                                       struct.pack("<HI", bits, 3 if channels == 2 else 4) + guid))
    files.update({
        "wav_ok_pcm24_stereo": riff([chunk(b"fmt ", fmt_body(1, 2, 44100, 24)), chunk(b"data", pcm24)]),
        "wav_ok_pcm32_mono": riff([chunk(b"fmt ", fmt_body(1, 1, 96000, 32)), chunk(b"data", pcm32)]),
        "wav_ok_float32_mono": riff([chunk(b"fmt ", fmt_body(3, 1, 44100, 32)), chunk(b"data", flt32)]),
        "wav_ok_float64_stereo": riff([chunk(b"fmt ", fmt_body(3, 2, 8000, 64)), chunk(b"data", flt64)]),
        "wav_ok_six_channels16": riff([chunk(b"fmt ", fmt_body(1, 6, 48000, 16)), chunk(b"data", pcm24[:48])]),
        "wav_ok_extensible_pcm24": riff([ext(2, 48000, 24, 1), chunk(b"data", pcm24)]),
        "wav_ok_extensible_float": riff([ext(1, 192000, 32, 3), chunk(b"data", flt32)]),
        "bad_wav_extensible_other": riff([ext(2, 44100, 16, 2), chunk(b"data", pcm24)]),
    })
    mpeg1 = lame(sine16([440], 32000, 0.05), 32000, 1, 32)
    mpeg2 = lame(sine16([300, 500], 16000, 0.08), 16000, 2, 8)
    files.update({
        "mp3_ok_mpeg1_mono": mpeg1,
        "mp3_ok_mpeg2_stereo": mpeg2,
        "mp3_ok_id3_then_mpeg2": id3(40) + mpeg2,
        "bad_mp3_header_only": mpeg1[:4],
        "bad_mp3_cut_in_first_frame": mpeg1[:60],
        "bad_mp3_id3_past_end": id3(40)[:30],
        "bad_mp3_mpeg25": lame(sine16([440], 8000, 0.1), 8000, 1, 8),
    })
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("wrote %d files to %s" % (len(files), OUT), file=sys.stderr)


if __name__ == "__main__":
    main()
