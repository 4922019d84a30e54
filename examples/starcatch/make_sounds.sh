#!/usr/bin/env bash
# Makes the example's sound effects and music with sox (8-bit mono WAV files, kept small).
# Run it from anywhere: the files are written to sounds/ beside this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/sounds
mkdir -p "$here"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fmt=(-r 11025 -c 1 -b 8)

# A rising chirp for a caught star, a falling buzz for a lost life.
sox -n "${fmt[@]}" "$here/catch.wav" synth 0.16 sine 900-1800 fade 0 0.16 0.08 vol 0.7
sox -n "${fmt[@]}" "$here/hit.wav" synth 0.4 square 320-70 fade 0 0.4 0.3 vol 0.5

# The music: a plucked tune over a bass line, two bars of eight notes, looped by the game.
tune=(E4 G4 B4 G4 A4 C5 B4 G4 E4 G4 B4 D5 C5 B4 A4 G4)
bass=(E2 E2 E2 E2 A2 A2 A2 A2 E2 E2 B2 B2 C3 C3 D3 D3)
notes=()
for i in "${!tune[@]}"; do
    sox -n "${fmt[@]}" "$tmp/n$i.wav" synth 0.25 pluck "${tune[$i]}" synth 0.25 triangle mix "${bass[$i]}" \
        fade 0 0.25 0.05 vol 0.5
    notes+=("$tmp/n$i.wav")
done
sox "${notes[@]}" "$here/music.wav"
