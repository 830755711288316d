// The interface's end of a host command's message stream (the update download's progress).
// The host numbers its messages from 0 and sends, last, an end marker with the number after
// the last message. The channel hands the messages to its handler strictly in index order,
// holding any that arrive early until the missing ones are in, ignores repeats, and closes
// itself once every message before the end marker has been handed on. A handler that
// throws is logged and does not stop the messages after it.

import { asRecord, isCount } from '../core/guards';
import { logError } from '../core/log';
import type { ShellBridge } from '../core/shell';

interface Envelope {
  index: number;
  message?: unknown;
  end: boolean;
}

function readEnvelope(value: unknown): Envelope | null {
  const fields = asRecord(value);
  if (!fields || !isCount(fields.index)) return null;
  return { index: fields.index, message: fields.message, end: fields.end === true };
}

export class ProgressChannel {
  /** What the command's arguments carry to name this channel. */
  readonly id: number;
  private readonly held = new Map<number, unknown>();
  private next = 0;
  private end: number | null = null;
  private readonly closeTransport: () => void;
  private open = true;

  /** Opens a channel on the host's bridge; `listen` must exist there. */
  constructor(
    bridge: Required<Pick<ShellBridge, 'listen'>>,
    private readonly handler: (message: unknown) => void,
  ) {
    const transport = bridge.listen((raw) => this.receive(raw));
    this.id = transport.id;
    this.closeTransport = () => transport.close();
  }

  get isOpen(): boolean {
    return this.open;
  }

  /** Stops listening now, whatever is still missing (a command that failed). */
  close(): void {
    if (!this.open) return;
    this.open = false;
    this.held.clear();
    this.closeTransport();
  }

  private receive(raw: unknown): void {
    const envelope = readEnvelope(raw);
    if (!this.open || !envelope || envelope.index < this.next) return;
    const { index } = envelope;
    if (envelope.end) this.end = this.end === null ? index : Math.min(this.end, index);
    else if (!this.held.has(index)) this.held.set(index, envelope.message);
    while (this.open && this.held.has(this.next)) {
      const message = this.held.get(this.next);
      this.held.delete(this.next);
      this.next += 1;
      try {
        this.handler(message);
      } catch (error) {
        logError('platform.channel', error);
      }
    }
    if (this.end !== null && this.next >= this.end) this.close();
  }
}
