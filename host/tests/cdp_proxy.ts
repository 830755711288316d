// Playwright's connectOverCDP asks the browser to manage downloads
// (Browser.setDownloadBehavior), which Qt WebEngine's DevTools refuses with "Browser
// context management is not supported" — and then gives up. This small relay sits
// between the two and answers that one call itself, and bridges the one newer DOM
// call Playwright's helper makes (below); everything else passes through untouched,
// so the tests drive the host's own engine.
import type { Browser, BrowserType } from '@playwright/test';
import { type AddressInfo } from 'node:net';
import { WebSocket, WebSocketServer, type RawData } from 'ws';

const ANSWERED_HERE = new Set(['Browser.setDownloadBehavior']);

// Playwright's in-page helper calls Element.checkVisibility(), which Chromium gained in
// version 105; the host's engine is 102. Where the helper's source passes through, the
// call falls back to the same rule written out: hidden when it or an ancestor (across
// shadow roots) is display:none.
const CHECK_VISIBILITY = 'Element.prototype.checkVisibility.call(element)';
const CHECK_VISIBILITY_FALLBACK =
  '(Element.prototype.checkVisibility || function () {' +
  ' for (let e = this; e; e = e.parentElement || (e.parentNode instanceof ShadowRoot ? e.parentNode.host : null))' +
  " if (getComputedStyle(e).display === 'none') return false;" +
  ' return true; }).call(element)';

function adaptForOldEngine(text: string): string {
  return text.includes(CHECK_VISIBILITY)
    ? text.split(CHECK_VISIBILITY).join(CHECK_VISIBILITY_FALLBACK)
    : text;
}

export interface CdpRelay {
  /** ws:// address to hand to chromium.connectOverCDP. */
  readonly endpoint: string;
  close(): Promise<void>;
}

export async function startCdpRelay(browserWebSocketUrl: string): Promise<CdpRelay> {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise<void>((resolve, reject) => {
    server.once('listening', resolve);
    server.once('error', reject);
  });
  server.on('connection', (client) => {
    const upstream = new WebSocket(browserWebSocketUrl, {
      perMessageDeflate: false,
      maxPayload: 512 * 1024 * 1024,
    });
    const waiting: string[] = [];
    upstream.on('open', () => {
      for (const message of waiting.splice(0)) upstream.send(message);
    });
    client.on('message', (data: RawData) => {
      const text = adaptForOldEngine(data.toString());
      const message = JSON.parse(text) as { id: number; method: string; sessionId?: string };
      if (ANSWERED_HERE.has(message.method)) {
        client.send(JSON.stringify({ id: message.id, sessionId: message.sessionId, result: {} }));
      } else if (upstream.readyState === WebSocket.OPEN) {
        upstream.send(text);
      } else {
        waiting.push(text);
      }
    });
    upstream.on('message', (data: RawData) => client.send(data.toString()));
    upstream.on('close', () => client.close());
    upstream.on('error', () => client.close());
    client.on('close', () => upstream.close());
  });
  const { port } = server.address() as AddressInfo;
  return {
    endpoint: `ws://127.0.0.1:${port}/`,
    close: () =>
      new Promise<void>((resolve) => {
        for (const client of server.clients) client.terminate();
        server.close(() => resolve());
      }),
  };
}

/**
 * Connects Playwright to a desktop host's remote-debugging address (for example
 * http://127.0.0.1:9222) through a relay that lives as long as the connection.
 */
export async function connectToHost(chromium: BrowserType, debugAddress: string): Promise<Browser> {
  const response = await fetch(new URL('/json/version', debugAddress));
  if (!response.ok) throw new Error(`no DevTools at ${debugAddress} (${response.status})`);
  const { webSocketDebuggerUrl } = (await response.json()) as { webSocketDebuggerUrl: string };
  const relay = await startCdpRelay(webSocketDebuggerUrl);
  try {
    const browser = await chromium.connectOverCDP(relay.endpoint);
    browser.once('disconnected', () => void relay.close());
    return browser;
  } catch (error) {
    await relay.close();
    throw error;
  }
}
