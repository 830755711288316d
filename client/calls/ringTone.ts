// The short ring when someone starts a call: three two-tone bursts over 3.6 seconds,
// generated with oscillators, so there is no sound file to ship.

import { logError } from '../core/log';

/** The part of the Web Audio API the ring uses. */
export interface RingAudioContext {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: AudioNode;
  resume(): Promise<void>;
  createGain(): GainNode;
  createOscillator(): OscillatorNode;
}

export const RING = {
  delay: 0.05,
  bursts: 3,
  spacing: 1.35,
  length: 0.9,
  rise: 0.03,
  fall: 0.08,
  level: 0.18,
  step: 0.05,
  tones: [784, 659],
} as const;

export class RingTone {
  private context: RingAudioContext | null = null;

  constructor(private readonly createContext: () => RingAudioContext = () => new AudioContext()) {}

  play(): void {
    try {
      if (!this.context) this.context = this.createContext();
      const ctx = this.context;
      if (ctx.state === 'suspended')
        ctx.resume().catch((error: unknown) => logError('sound.ring', error));
      const start = ctx.currentTime + RING.delay;
      for (let k = 0; k < RING.bursts; k++) this.burst(ctx, start + RING.spacing * k);
    } catch (error) {
      logError('sound.ring', error);
    }
  }

  private burst(ctx: RingAudioContext, t0: number): void {
    const end = t0 + RING.length;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0, t0);
    gain.gain.linearRampToValueAtTime(RING.level, t0 + RING.rise);
    gain.gain.setValueAtTime(RING.level, end - RING.fall);
    gain.gain.linearRampToValueAtTime(0, end);
    const oscillator = ctx.createOscillator();
    oscillator.type = 'sine';
    const steps = Math.round(RING.length / RING.step);
    for (let i = 0; i < steps; i++) {
      oscillator.frequency.setValueAtTime(RING.tones[i % 2]!, t0 + i * RING.step);
    }
    oscillator.connect(gain).connect(ctx.destination);
    oscillator.start(t0);
    oscillator.stop(end);
  }
}
