import { describe, expect, test, vi } from 'vitest';
import { RingTone, type RingAudioContext } from './ringTone';

// An audio context that writes down what the ring schedules, at a current time of 10 s.
class RecordingContext implements RingAudioContext {
  currentTime = 10;
  state = 'suspended';
  resumed = 0;
  readonly destination = { name: 'speakers' } as unknown as AudioNode;
  readonly gains: { calls: [string, number, number][]; connectedTo: unknown }[] = [];
  readonly oscillators: {
    type: string;
    steps: [number, number][];
    start: number;
    stop: number;
    into: unknown;
  }[] = [];

  resume(): Promise<void> {
    this.resumed += 1;
    this.state = 'running';
    return Promise.resolve();
  }
  createGain(): GainNode {
    const record = { calls: [] as [string, number, number][], connectedTo: null as unknown };
    this.gains.push(record);
    const param = {
      setValueAtTime: (v: number, t: number) => record.calls.push(['set', v, t]),
      linearRampToValueAtTime: (v: number, t: number) => record.calls.push(['ramp', v, t]),
    };
    const node = { gain: param, connect: (to: unknown) => ((record.connectedTo = to), to) };
    return node as unknown as GainNode;
  }
  createOscillator(): OscillatorNode {
    const record = {
      type: '',
      steps: [] as [number, number][],
      start: -1,
      stop: -1,
      into: null as unknown,
    };
    this.oscillators.push(record);
    const node = {
      set type(t: string) {
        record.type = t;
      },
      frequency: { setValueAtTime: (v: number, t: number) => record.steps.push([v, t]) },
      connect: (to: unknown) => ((record.into = to), to),
      start: (t: number) => (record.start = t),
      stop: (t: number) => (record.stop = t),
    };
    return node as unknown as OscillatorNode;
  }
}

const close = (a: number, b: number) => Math.abs(a - b) < 1e-9;

describe('RingTone', () => {
  test('three two-tone bursts from 0.05 s to 3.65 s after it is started', () => {
    const ctx = new RecordingContext();
    new RingTone(() => ctx).play();
    expect(ctx.resumed).toBe(1);
    expect(ctx.oscillators).toHaveLength(3);
    expect(ctx.gains).toHaveLength(3);
    for (let k = 0; k < 3; k++) {
      const t0 = 10.05 + 1.35 * k;
      const osc = ctx.oscillators[k]!;
      const gain = ctx.gains[k]!;
      expect(osc.type).toBe('sine');
      expect(close(osc.start, t0)).toBe(true);
      expect(close(osc.stop, t0 + 0.9)).toBe(true);
      // 784 Hz, then 659 Hz, changing every 0.05 s until the burst ends.
      expect(osc.steps).toHaveLength(18);
      osc.steps.forEach(([hz, t], i) => {
        expect(hz).toBe(i % 2 === 0 ? 784 : 659);
        expect(close(t, t0 + 0.05 * i)).toBe(true);
      });
      // Its own gain: 0, up to 0.18 in 0.03 s, held until 0.08 s before the end, down to 0.
      const expected: [string, number, number][] = [
        ['set', 0, t0],
        ['ramp', 0.18, t0 + 0.03],
        ['set', 0.18, t0 + 0.82],
        ['ramp', 0, t0 + 0.9],
      ];
      expect(gain.calls).toHaveLength(4);
      gain.calls.forEach(([kind, v, t], i) => {
        expect(kind).toBe(expected[i]![0]);
        expect(v).toBe(expected[i]![1]);
        expect(close(t, expected[i]![2])).toBe(true);
      });
      expect(osc.into).toBeDefined();
      expect(gain.connectedTo).toBe(ctx.destination);
    }
    const first = Math.min(...ctx.oscillators.map((o) => o.start));
    const last = Math.max(...ctx.oscillators.map((o) => o.stop));
    expect(close(first - 10, 0.05)).toBe(true);
    expect(close(last - 10, 3.65)).toBe(true);
  });

  test('one audio context for every ring, resumed only when suspended', () => {
    const ctx = new RecordingContext();
    const make = vi.fn(() => ctx);
    const tone = new RingTone(make);
    tone.play();
    tone.play();
    expect(make).toHaveBeenCalledTimes(1);
    expect(ctx.resumed).toBe(1);
    expect(ctx.oscillators).toHaveLength(6);
  });

  test('a failure is logged under sound.ring and the ring is skipped', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const tone = new RingTone(() => {
      throw new Error('no audio device');
    });
    expect(() => tone.play()).not.toThrow();
    expect(error).toHaveBeenCalledWith('[tessivo] sound.ring', expect.any(Error));
  });
});
