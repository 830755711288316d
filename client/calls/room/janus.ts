// The signalling link to Janus: its JSON API over one WebSocket ("janus-protocol"), with
// transactions. A request resolves with Janus's answer: "success" for synchronous requests,
// the plugin's "event" for asynchronous ones (join, configure), "ack" for keep-alives.
// Everything else Janus sends (plugin notifications, trickled candidates, webrtcup, hangup,
// timeouts) goes to the owner's handler.

export interface JanusPluginData {
  plugin: string;
  data: Record<string, unknown>;
}

export interface JanusCandidate {
  candidate?: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
  completed?: boolean;
}

/** One message from Janus, with the fields this client reads. */
export interface JanusMessage {
  janus: string;
  transaction?: string;
  session_id?: number;
  sender?: number;
  data?: { id?: number };
  plugindata?: JanusPluginData;
  jsep?: RTCSessionDescriptionInit;
  candidate?: JanusCandidate;
  error?: { code: number; reason: string };
  reason?: string;
}

/** Janus refused a request (its `error.code`), or the plugin did (its `error_code`). */
export class JanusError extends Error {
  override readonly name = 'JanusError';
  constructor(
    readonly code: number,
    reason: string,
  ) {
    super(`${code} ${reason}`);
  }
}

/** The link closed, or an answer did not come in time. */
export class JanusLinkError extends Error {
  override readonly name = 'JanusLinkError';
}

export const NO_SUCH_SESSION = 458;

interface Pending {
  resolve(message: JanusMessage): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
  /** Asynchronous plugin requests: the "ack" is not the answer, the "event" is. */
  awaitEvent: boolean;
}

export interface JanusSignalHandlers {
  /** Anything that is not the answer to a request. */
  onMessage(message: JanusMessage): void;
  /** The socket closed without close() being called. */
  onLost(): void;
}

function transactionId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(9));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function asMessage(text: unknown): JanusMessage | null {
  if (typeof text !== 'string') return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' &&
      value !== null &&
      typeof (value as { janus?: unknown }).janus === 'string'
      ? (value as JanusMessage)
      : null;
  } catch {
    return null;
  }
}

/** The plugin's error in an event, if it carries one. */
export function pluginError(message: JanusMessage): JanusError | null {
  const data = message.plugindata?.data;
  if (!data || typeof data.error_code !== 'number') return null;
  return new JanusError(data.error_code, typeof data.error === 'string' ? data.error : '');
}

export class JanusSignal {
  private socket: WebSocket | null = null;
  private readonly pending = new Map<string, Pending>();
  private closedByUs = false;

  constructor(
    private readonly url: string,
    private readonly token: string,
    private readonly handlers: JanusSignalHandlers,
  ) {}

  get isOpen(): boolean {
    return this.socket?.readyState === WebSocket.OPEN;
  }

  /** Opens the socket; rejects when it does not open within `timeoutMs`. */
  open(timeoutMs: number): Promise<void> {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(this.url, 'janus-protocol');
      this.socket = socket;
      const timer = setTimeout(() => {
        socket.close();
        reject(new JanusLinkError('the media server did not answer'));
      }, timeoutMs);
      socket.onopen = () => {
        clearTimeout(timer);
        resolve();
      };
      socket.onerror = () => undefined;
      socket.onclose = () => {
        clearTimeout(timer);
        reject(new JanusLinkError('the media server closed the link'));
        this.failAll();
        if (!this.closedByUs && this.socket === socket) {
          this.socket = null;
          this.handlers.onLost();
        }
      };
      socket.onmessage = (event: MessageEvent) => this.receive(asMessage(event.data));
    });
  }

  /**
   * Sends a request with the token and a transaction; resolves with Janus's answer or
   * rejects with a JanusError (refused) or JanusLinkError (no answer in `timeoutMs`).
   */
  request(
    body: Record<string, unknown>,
    options: { timeoutMs: number; awaitEvent?: boolean },
  ): Promise<JanusMessage> {
    return new Promise((resolve, reject) => {
      const socket = this.socket;
      if (!socket || socket.readyState !== WebSocket.OPEN) {
        reject(new JanusLinkError('the link to the media server is down'));
        return;
      }
      const transaction = transactionId();
      const timer = setTimeout(() => {
        this.pending.delete(transaction);
        reject(new JanusLinkError(`no answer to ${String(body.janus)}`));
      }, options.timeoutMs);
      this.pending.set(transaction, {
        resolve,
        reject,
        timer,
        awaitEvent: options.awaitEvent ?? false,
      });
      socket.send(JSON.stringify({ ...body, transaction, token: this.token }));
    });
  }

  /** Sends without waiting for an answer (leaving a page that is going away). */
  post(body: Record<string, unknown>): void {
    if (this.socket?.readyState === WebSocket.OPEN) {
      this.socket.send(
        JSON.stringify({ ...body, transaction: transactionId(), token: this.token }),
      );
    }
  }

  close(): void {
    this.closedByUs = true;
    this.failAll();
    this.socket?.close();
    this.socket = null;
  }

  private failAll(): void {
    for (const [id, p] of this.pending) {
      clearTimeout(p.timer);
      p.reject(new JanusLinkError('the link to the media server closed'));
      this.pending.delete(id);
    }
  }

  private receive(message: JanusMessage | null): void {
    if (!message) return;
    const pending = message.transaction ? this.pending.get(message.transaction) : undefined;
    if (!pending || (message.janus === 'ack' && pending.awaitEvent)) {
      if (message.janus !== 'ack') this.handlers.onMessage(message);
      return;
    }
    this.pending.delete(message.transaction!);
    clearTimeout(pending.timer);
    if (message.janus === 'error') {
      pending.reject(new JanusError(message.error?.code ?? 0, message.error?.reason ?? ''));
      return;
    }
    const refused = pluginError(message);
    if (refused) pending.reject(refused);
    else pending.resolve(message);
  }
}
