import { describe, expect, test } from 'vitest';
import { isDownloadEntry, isFileStoreName, isQueuedFile, type QueuedFile } from './fileStoreFormat';

describe('isFileStoreName', () => {
  test.each([
    ['tessivo-files.6f1c2b1e-1111-4222-8333-944455556666', true],
    ['tessivo-files.x', true],
    ['tessivo-files.', false],
    ['tessivo-files', false],
    ['tessivo-filesX.u', false],
    ['other-app', false],
    ['Tessivo-files.u', false],
  ])('%s → %s', (name, want) => expect(isFileStoreName(name)).toBe(want));
});

const whole = (): Record<string, unknown> => ({
  id: 'f-1',
  messageId: 'm-1',
  name: 'report.pdf',
  type: 'application/pdf',
  size: 3,
  file: new Blob(['abc']),
  preview: null,
});

describe('isQueuedFile', () => {
  test.each<[string, (r: Record<string, unknown>) => void, boolean]>([
    ['whole record, no preview', () => {}, true],
    ['with a preview Blob', (r) => (r.preview = new Blob(['p'])), true],
    ['preview missing', (r) => delete r.preview, false],
    ['preview undefined', (r) => (r.preview = undefined), false],
    ['preview a string', (r) => (r.preview = 'data:image/webp;base64,'), false],
    ['file not a Blob', (r) => (r.file = 'abc'), false],
    ['file missing', (r) => delete r.file, false],
    ['id not a string', (r) => (r.id = 1), false],
    ['messageId missing', (r) => delete r.messageId, false],
    ['name null', (r) => (r.name = null), false],
    ['type missing', (r) => delete r.type, false],
    ['size a string', (r) => (r.size = '3'), false],
  ])('%s', (_name, change, want) => {
    const record = whole();
    change(record);
    expect(isQueuedFile(record)).toBe(want);
  });

  test.each([null, undefined, 'x', 1, []])('%s is not a record', (value) =>
    expect(isQueuedFile(value)).toBe(false),
  );

  test('a File is a Blob', () => {
    const record: QueuedFile = {
      ...(whole() as unknown as QueuedFile),
      file: new File(['x'], 'x'),
    };
    expect(isQueuedFile(record)).toBe(true);
  });
});

describe('isDownloadEntry', () => {
  test.each<[unknown, boolean]>([
    [{ path: 'c/m/f.pdf', size: 10, lastUsed: 1700000000000 }, true],
    [{ path: 'avatars/u/a.webp', size: 0, lastUsed: 0 }, true],
    [{ path: 1, size: 10, lastUsed: 1 }, false],
    [{ path: 'p', size: '10', lastUsed: 1 }, false],
    [{ path: 'p', size: 10 }, false],
    [{ path: 'p', size: Number.NaN, lastUsed: 1 }, false],
    [{ path: 'p', size: Infinity, lastUsed: 1 }, false],
    [{ path: 'p', size: -1, lastUsed: 1 }, false],
    [{ path: 'p', size: 1, lastUsed: Number.NaN }, false],
    [null, false],
  ])('%j → %s', (value, want) => expect(isDownloadEntry(value)).toBe(want));
});
