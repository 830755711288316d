// The microphone of the call tests: a WAV of speech followed by silence, made with Debian's
// espeak-ng and sox, which Chromium's fake capture device plays in a loop. The silence lets
// the tests see speaking stop and DTX take over; the endless default beep would not.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import { repoRoot } from '../env';

export const SPEECH_SECONDS_OF_SILENCE = 3;

/** Makes (once) and gives the path of the WAV. */
export function speechWav(): string {
  const dir = resolve(repoRoot, 'build/e2e/calls');
  const out = resolve(dir, 'speech-and-silence.wav');
  if (existsSync(out) && statSync(out).size > 0) return out;
  mkdirSync(dir, { recursive: true });
  const spoken = resolve(dir, 'spoken.wav');
  execFileSync('espeak-ng', [
    '-v',
    'en',
    '-s',
    '150',
    '-w',
    spoken,
    'Bridge to engine room. Heading two seven zero, speed twelve knots. Swell building from the south west.',
  ]);
  // 48 kHz mono 16-bit, the speech at a steady level, then digital silence (no dither: its
  // faint noise, raised by the capture's gain control, would keep the encoder sending).
  execFileSync('sox', [
    '-D',
    spoken,
    '-r',
    '48000',
    '-c',
    '1',
    '-b',
    '16',
    out,
    'norm',
    '-3',
    'pad',
    '0',
    String(SPEECH_SECONDS_OF_SILENCE),
  ]);
  return out;
}

/** Chromium's switches for a fake microphone playing the WAV, granted without asking. */
export function fakeMicrophoneArgs(wav: string): string[] {
  return [
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`,
    '--autoplay-policy=no-user-gesture-required',
  ];
}
