// The attachment operations with the real backend client over a scripted transport: what
// each answer turns into, and what reaches the device's cache. The same operations run
// against the real backend in Chromium in tests/e2e/attachments.spec.ts.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

let client: SupabaseClient;
vi.mock('../backend/client', () => ({ backendClient: () => client }));

const { checkDeleted, deleteFile, download, listShared, saveToDisk } =
  await import('./attachmentService');
const { fileStore } = await import('./fileStore');

interface Sent {
  method: string;
  path: string;
  query: string;
  body: string | null;
}

let sent: Sent[];
let reply: (request: Sent) => Response | Promise<Response>;
let clients = 0;

function json(body: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json', ...headers },
  });
}

beforeEach(() => {
  sent = [];
  reply = () => json([]);
  client = createClient('http://backend.test', 'sb_publishable_test', {
    auth: { persistSession: false, autoRefreshToken: false, storageKey: `test-${++clients}` },
    global: {
      fetch: async (input: RequestInfo | URL, init?: RequestInit) => {
        const url = new URL(input instanceof Request ? input.url : String(input));
        const request = {
          method: init?.method ?? 'GET',
          path: url.pathname,
          query: decodeURIComponent(url.search),
          body: typeof init?.body === 'string' ? init.body : null,
        };
        sent.push(request);
        return reply(request);
      },
    },
  });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => vi.useRealTimers());

const loggedContexts = () =>
  vi.mocked(console.error).mock.calls.map(([line]) => String(line).replace('[tessivo] ', ''));

const U = 'user-1';
const file = {
  id: 'row-1',
  name: 'plan.pdf',
  type: 'application/pdf',
  size: 10,
  path: 'c/m/f.pdf',
  previewPath: null,
};
const picture = { ...file, path: 'c/m/p.png', previewPath: 'c/m/p-preview.webp' };

describe('deleteFile', () => {
  test('success forgets the cached file and preview and tells whether the message went too', async () => {
    const forget = vi.spyOn(fileStore, 'forgetDownloads').mockResolvedValue();
    reply = () => json({ messageDeleted: true });
    expect(await deleteFile(U, picture)).toEqual({ ok: true, value: { messageDeleted: true } });
    expect(forget).toHaveBeenCalledWith(U, ['c/m/p.png', 'c/m/p-preview.webp']);
    expect(sent).toEqual([
      {
        method: 'POST',
        path: '/functions/v1/delete-file',
        query: '',
        body: '{"attachmentId":"row-1"}',
      },
    ]);

    reply = () => json({});
    expect(await deleteFile(U, file)).toEqual({ ok: true, value: { messageDeleted: false } });
    expect(forget).toHaveBeenLastCalledWith(U, ['c/m/f.pdf']);
    expect(loggedContexts()).toEqual([]);
  });

  test.each<[string, () => Response | Promise<Response>, string, boolean]>([
    [
      '403',
      () => json({ error: 'forbidden' }, 403),
      'Only the person who sent a file can delete it.',
      false,
    ],
    [
      '502',
      () => json({}, 502),
      "The server can't delete files right now. Nothing was deleted; try again later.",
      true,
    ],
    [
      '503',
      () => json({ error: 'calls_not_configured' }, 503),
      "The server can't delete files right now. Nothing was deleted; try again later.",
      true,
    ],
    ['404', () => json({}, 404), "The file couldn't be deleted. Try again.", true],
    ['500', () => json({}, 500), "The file couldn't be deleted. Try again.", true],
    [
      'no connection',
      () => Promise.reject(new TypeError('Failed to fetch')),
      "Deleting needs a connection. Can't reach the server. Check the connection and try again.",
      false,
    ],
    [
      'a relay that did not reach the function',
      () => json({}, 502, { 'x-relay-error': 'true' }),
      'Deleting needs a connection. Something went wrong. Try again.',
      false,
    ],
  ])('%s', async (_name, answer, message, logged) => {
    const forget = vi.spyOn(fileStore, 'forgetDownloads').mockResolvedValue();
    reply = answer;
    expect(await deleteFile(U, file)).toEqual({ ok: false, message });
    expect(forget).not.toHaveBeenCalled();
    expect(loggedContexts()).toEqual(logged ? ['attachment.delete'] : []);
  });

  test('no answer within 30 s is the time-out, logged', async () => {
    vi.useFakeTimers();
    reply = () => new Promise<Response>(() => undefined);
    const pending = deleteFile(U, file);
    await vi.advanceTimersByTimeAsync(30000);
    expect(await pending).toEqual({
      ok: false,
      message: 'No answer from the server yet. The link may be slow or down — try again shortly.',
    });
    expect(loggedContexts()).toEqual(['attachment.delete']);
  });
});

describe('listShared', () => {
  const row = (i: number) => ({
    id: `row-${i}`,
    message_id: `m-${i}`,
    storage_path: `c/m-${i}/f.txt`,
    preview_path: null,
    file_name: 'f.txt',
    mime_type: 'text/plain',
    size_bytes: i,
    created_at: `2026-03-03T09:${String(59 - i).padStart(2, '0')}:00+00:00`,
    messages: { sender_id: 'u', deleted_at: null },
  });

  // A malformed row is dropped by itself, with a log line; it does not end the paging.
  const spoilt = (n: number, bad: number) =>
    Array.from({ length: n }, (_, i) => (i === bad ? { ...row(i), size_bytes: 'big' } : row(i)));

  test.each<[string, unknown[], number, boolean, string[]]>([
    ['31 rows', spoilt(31, -1), 30, true, []],
    ['30 rows', spoilt(30, -1), 30, false, []],
    ['no rows', [], 0, false, []],
    ['31 rows, one malformed', spoilt(31, 7), 29, true, ['backend.row']],
    ['31 rows, the extra one malformed', spoilt(31, 30), 30, true, []],
  ])('%s', async (_name, rows, files, hasMore, logged) => {
    reply = () => json(rows);
    const result = await listShared('c');
    expect(result.ok && result.value.files.length).toBe(files);
    expect(result.ok && result.value.hasMore).toBe(hasMore);
    expect(loggedContexts()).toEqual(logged);
    if (result.ok && files > 0) {
      expect(result.value.files[0]).toMatchObject({ id: 'row-0', messageId: 'm-0', senderId: 'u' });
    }
  });

  test('a further page continues before the last file shown', async () => {
    const last = { ...file, messageId: 'm', senderId: 'u', createdAt: '2026-03-03T09:00:00+00:00' };
    await listShared('c', last);
    expect(sent[0]!.path).toBe('/rest/v1/message_attachments');
    expect(sent[0]!.query).toContain(
      'or=(created_at.lt."2026-03-03T09:00:00+00:00",and(created_at.eq."2026-03-03T09:00:00+00:00",id.lt."row-1"))',
    );
  });

  test.each<[string, () => Response | Promise<Response>, string, string[]]>([
    [
      'an error answer',
      () => json({ code: '42501', message: 'denied' }, 403),
      'Something went wrong. Try again.',
      ['attachment.shared'],
    ],
    [
      'no connection, not logged',
      () => Promise.reject(new TypeError('Failed to fetch')),
      "Can't reach the server. Check the connection and try again.",
      [],
    ],
    [
      'an answer that is not a list',
      () => json({ id: 1 }),
      'Something went wrong. Try again.',
      ['attachment.shared'],
    ],
  ])('%s', async (_name, answer, message, logged) => {
    // The table client retries a read that got no answer a few times (7 s in all).
    vi.useFakeTimers();
    reply = answer;
    const pending = listShared('c');
    await vi.advanceTimersByTimeAsync(8000);
    expect(await pending).toEqual({ ok: false, message });
    expect(loggedContexts()).toEqual(logged);
  });
});

describe('checkDeleted', () => {
  test.each<[string, unknown, unknown]>([
    ['no such message', null, { gone: true, messageDeletedAt: null }],
    [
      'the file still attached',
      { deleted_at: null, message_attachments: [{ storage_path: 'c/m/f.pdf' }] },
      { gone: false, messageDeletedAt: null },
    ],
    [
      'the file gone with its message',
      { deleted_at: '2026-03-03T10:00:00+00:00', message_attachments: [] },
      { gone: true, messageDeletedAt: '2026-03-03T10:00:00+00:00' },
    ],
    [
      'another file still attached',
      { deleted_at: null, message_attachments: [{ storage_path: 'c/m/other.pdf' }] },
      { gone: true, messageDeletedAt: null },
    ],
  ])('%s', async (_name, row, want) => {
    reply = () => json(row === null ? [] : [row]);
    expect(await checkDeleted('m', 'c/m/f.pdf')).toEqual(want);
  });

  test('an unknown answer is null; only real failures are logged', async () => {
    vi.useFakeTimers();
    reply = () => Promise.reject(new TypeError('Failed to fetch'));
    const pending = checkDeleted('m', 'c/m/f.pdf');
    await vi.advanceTimersByTimeAsync(8000);
    expect(await pending).toBeNull();
    expect(loggedContexts()).toEqual([]);
    vi.useRealTimers();
    reply = () => json({ code: 'XX000', message: 'broken' }, 500);
    expect(await checkDeleted('m', 'c/m/f.pdf')).toBeNull();
    expect(loggedContexts()).toEqual(['attachment.checkDeleted']);
  });
});

describe('download', () => {
  const bytes = new Blob(['file bytes'], { type: 'application/pdf' });

  test('a kept copy is served without a request', async () => {
    vi.spyOn(fileStore, 'readDownload').mockResolvedValue(bytes);
    const store = vi.spyOn(fileStore, 'storeDownload').mockResolvedValue();
    expect(await download(U, 'c/m/f.pdf')).toBe(bytes);
    expect(sent).toEqual([]);
    expect(store).not.toHaveBeenCalled();
  });

  test('otherwise fetched once, however many ask at the same time, and kept', async () => {
    vi.spyOn(fileStore, 'readDownload').mockResolvedValue(null);
    const store = vi.spyOn(fileStore, 'storeDownload').mockResolvedValue();
    reply = () => new Response('file bytes', { headers: { 'content-type': 'application/pdf' } });
    const [a, b] = await Promise.all([download(U, 'c/m/f.pdf'), download(U, 'c/m/f.pdf')]);
    expect(await a?.text()).toBe('file bytes');
    expect(b).toBe(a);
    expect(sent).toEqual([
      { method: 'GET', path: '/storage/v1/object/attachments/c/m/f.pdf', query: '', body: null },
    ]);
    expect(store).toHaveBeenCalledTimes(1);
    expect(store).toHaveBeenCalledWith(U, 'c/m/f.pdf', a);
  });

  test('a failed download keeps nothing', async () => {
    vi.spyOn(fileStore, 'readDownload').mockResolvedValue(null);
    const store = vi.spyOn(fileStore, 'storeDownload').mockResolvedValue();
    reply = () => json({ statusCode: '404', error: 'not_found', message: 'Object not found' }, 400);
    expect(await download(U, 'c/m/gone.pdf')).toBeNull();
    expect(store).not.toHaveBeenCalled();
    expect(loggedContexts()).toEqual(['attachment.download']);
  });
});

describe('saveToDisk', () => {
  test('clicks a download link to the blob and words the host’s save', () => {
    const clicked: { href: string; download: string; rel: string }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicked.push({ href: this.href, download: this.download, rel: this.rel });
    });
    const blob = new Blob(['x']);
    expect(saveToDisk(blob, 'plan.pdf')).toBeNull();
    expect(clicked).toEqual([
      { href: expect.stringMatching(/^blob:/), download: 'plan.pdf', rel: 'noopener' },
    ]);
    expect(document.querySelector('a[download]')).toBeNull();

    window.ShellBridge = { invoke: async () => undefined };
    try {
      expect(saveToDisk(blob, 'plan.pdf')).toBe('plan.pdf was saved to your Downloads folder.');
    } finally {
      delete window.ShellBridge;
    }
  });
});
