import { describe, expect, test, vi } from 'vitest';
import { ProgressChannel } from './progressChannel';

/** A bridge with one channel whose host side the test plays. */
function fakeBridge() {
  let handler: ((message: unknown) => void) | null = null;
  const close = vi.fn(() => {
    handler = null;
  });
  return {
    bridge: {
      listen: (h: (message: unknown) => void) => {
        handler = h;
        return { id: 7, close };
      },
    },
    send: (message: unknown) => handler?.(message),
    close,
  };
}

const msg = (index: number) => ({ index, message: `m${index}` });
const end = (index: number) => ({ index, end: true });

describe('ProgressChannel', () => {
  test.each([
    ['in order', [msg(0), msg(1), msg(2), end(3)]],
    ['reversed', [end(3), msg(2), msg(1), msg(0)]],
    ['shuffled', [msg(1), end(3), msg(0), msg(2)]],
    ['with repeats', [msg(0), msg(0), msg(2), msg(1), msg(2), end(3), end(3)]],
  ])('hands messages on in index order and closes after the last: %s', (_name, arrivals) => {
    const { bridge, send, close } = fakeBridge();
    const seen: unknown[] = [];
    const channel = new ProgressChannel(bridge, (m) => seen.push(m));
    expect(channel.id).toBe(7);
    for (const arrival of arrivals) send(arrival);
    expect(seen).toEqual(['m0', 'm1', 'm2']);
    expect(channel.isOpen).toBe(false);
    expect(close).toHaveBeenCalledTimes(1);
  });

  test('holds early messages until the missing one arrives, and stays open until the end', () => {
    const { bridge, send } = fakeBridge();
    const seen: unknown[] = [];
    const channel = new ProgressChannel(bridge, (m) => seen.push(m));
    send(msg(1));
    send(msg(2));
    expect(seen).toEqual([]);
    send(msg(0));
    expect(seen).toEqual(['m0', 'm1', 'm2']);
    expect(channel.isOpen).toBe(true);
  });

  test('a handler that throws is logged and does not stop the messages after it', () => {
    const { bridge, send } = fakeBridge();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    new ProgressChannel(bridge, (m) => {
      seen.push(m);
      if (m === 'm0') throw new Error('handler broke');
    });
    for (const arrival of [msg(1), msg(0), end(2)]) send(arrival);
    expect(seen).toEqual(['m0', 'm1']);
    expect(log).toHaveBeenCalledWith('[tessivo] platform.channel', expect.any(Error));
  });

  test('ignores what is not a numbered message, and everything once closed', () => {
    const { bridge, send } = fakeBridge();
    const seen: unknown[] = [];
    const channel = new ProgressChannel(bridge, (m) => seen.push(m));
    for (const junk of [
      null,
      'm0',
      { message: 'x' },
      { index: -1 },
      { index: 0.5 },
      { index: '0' },
    ])
      send(junk);
    expect(seen).toEqual([]);
    channel.close();
    send(msg(0));
    expect(seen).toEqual([]);
  });
});
