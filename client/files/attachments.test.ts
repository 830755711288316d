import { describe, expect, test } from 'vitest';
import {
  acceptFiles,
  addShared,
  appendShared,
  fileExtension,
  isAttachment,
  isPicture,
  isShrinkable,
  objectPaths,
  removeShared,
  renameForType,
  sharedFileFromRow,
  sizeText,
  uploaderCaption,
  type SharedFile,
} from './attachments';

const MiB = 1024 * 1024;

test.each([
  ['Report.PDF', 'pdf'],
  ['archive.tar.gz', 'gz'],
  ['photo.JPEG', 'jpeg'],
  ['.env', ''],
  ['notes.', ''],
  ['data.tar-gz', ''],
  ['photo', ''],
  ['a.abcdefghij', 'abcdefghij'],
  ['a.abcdefghijk', ''],
  ['résumé.dOcX', 'docx'],
  ['weird.ext!', ''],
  ['dots..', ''],
  ['x.é', ''],
  ['', ''],
])('fileExtension(%j) = %j', (name, want) => expect(fileExtension(name)).toBe(want));

test.each([
  ['IMG_0042.PNG', 'image/webp', 'IMG_0042.webp'],
  ['.profile', 'image/jpeg', '.profile.jpg'],
  ['holiday.photo.jpeg', 'image/png', 'holiday.photo.png'],
  ['scan', 'image/jpeg', 'scan.jpg'],
  ['ends.', 'image/png', 'ends.png'],
  ['anim.gif', 'image/gif', 'anim.gif'],
  ['doc.pdf', 'application/pdf', 'doc.pdf'],
])('renameForType(%j, %j) = %j', (name, type, want) =>
  expect(renameForType(name, type)).toBe(want),
);

test.each([
  [0, '0 B'],
  [1023, '1023 B'],
  [1024, '1 KB'],
  [1536, '2 KB'], // a half rounds up
  [1535, '1 KB'],
  [MiB - 1, '1024 KB'],
  [MiB, '1.0 MB'],
  [1.25 * MiB, '1.3 MB'], // a half tenth rounds up
  [1.24 * MiB, '1.2 MB'],
  [10 * MiB - 1, '10.0 MB'], // one decimal below 10 MB, even when it rounds to 10
  [10 * MiB, '10 MB'],
  [10.5 * MiB, '11 MB'],
  [26214400, '25 MB'],
  [30 * MiB, '30 MB'],
])('sizeText(%d) = %j', (bytes, want) => expect(sizeText(bytes)).toBe(want));

describe('acceptFiles', () => {
  const file = (name: string, size = 100) => ({ name, size });

  test('an empty draft takes the first 10 of 12 and names the other two', () => {
    const files = Array.from({ length: 12 }, (_, i) => file(`f${i + 1}.txt`));
    expect(acceptFiles(0, files)).toEqual({
      accepted: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9],
      problems: [
        "f11.txt wasn't added: at most 10 files per message.",
        "f12.txt wasn't added: at most 10 files per message.",
      ],
    });
  });

  test.each([
    [
      'with 9 attached, an oversized file does not take the last place',
      9,
      [file('big.mov', 30 * MiB), file('small.txt')],
      { accepted: [1], problems: ['big.mov is 30 MB; the limit is 25 MB.'] },
    ],
    [
      'exactly 25 MiB is accepted, one byte more is not',
      0,
      [file('edge.bin', 26214400), file('over.bin', 26214401)],
      { accepted: [0], problems: ['over.bin is 25 MB; the limit is 25 MB.'] },
    ],
    [
      'an empty file is empty even when the draft is full',
      10,
      [file('empty.txt', 0), file('late.txt')],
      {
        accepted: [],
        problems: ['empty.txt is empty.', "late.txt wasn't added: at most 10 files per message."],
      },
    ],
    [
      'refused files do not count against the limit',
      8,
      [file('a.txt', 0), file('b.txt'), file('c.bin', 40 * MiB), file('d.txt'), file('e.txt')],
      {
        accepted: [1, 3],
        problems: [
          'a.txt is empty.',
          'c.bin is 40 MB; the limit is 25 MB.',
          "e.txt wasn't added: at most 10 files per message.",
        ],
      },
    ],
  ])('%s', (_name, attached, files, want) => expect(acceptFiles(attached, files)).toEqual(want));
});

describe('objectPaths', () => {
  const [C, M, F] = ['c0', 'm0', 'f0'];
  test.each<[string, string | null, string, string | null]>([
    ['photo', null, 'c0/m0/f0', null],
    ['photo.JPEG', 'image/jpeg', 'c0/m0/f0.jpeg', 'c0/m0/f0-preview.jpg'],
    ['clip.gif', 'image/gif', 'c0/m0/f0.gif', null], // only jpg, webp and png previews exist
    ['shot.png', 'image/webp', 'c0/m0/f0.png', 'c0/m0/f0-preview.webp'],
    ['scan.tiff', 'image/png', 'c0/m0/f0.tiff', 'c0/m0/f0-preview.png'],
    ['.env', null, 'c0/m0/f0', null],
  ])('%j with a %s preview', (name, previewType, path, previewPath) =>
    expect(objectPaths(C, M, F, name, previewType)).toEqual({ path, previewPath }),
  );
});

test.each([
  ['image/png', true, true],
  ['image/jpeg', true, true],
  ['image/webp', true, true],
  ['image/gif', true, false],
  ['image/svg+xml', false, false],
  ['application/pdf', false, false],
  ['', false, false],
])('%j: picture %s, shrinkable %s', (type, picture, shrinkable) => {
  expect(isPicture(type)).toBe(picture);
  expect(isShrinkable(type)).toBe(shrinkable);
});

test.each([
  // a file of the user's, shared just now and yesterday, and someone else's last year
  [null, '2026-03-03T09:05:00Z', 'Uploaded by you · Today 09:05'],
  ['Ann', '2026-03-02T22:40:00Z', 'Uploaded by Ann · Yesterday 22:40'],
  ['Bo', '2025-12-19T07:00:00Z', 'Uploaded by Bo · Fri 19 Dec 2025 07:00'],
])('uploaderCaption(%j, %s)', (who, at, want) =>
  expect(uploaderCaption(who, at, '2026-03-03T12:00:00Z', 'UTC')).toBe(want),
);

describe('attachment records', () => {
  const good = { id: 'a', name: 'n', type: 't', size: 1, path: 'p', previewPath: null };
  test.each<[string, unknown, boolean]>([
    ['a whole record', good, true],
    ['with a preview path', { ...good, previewPath: 'p-preview.jpg' }, true],
    ['previewPath missing', { ...good, previewPath: undefined }, false],
    ['size as text', { ...good, size: '1' }, false],
    ['no path', { ...good, path: undefined }, false],
    ['a list', [good], false],
    ['null', null, false],
  ])('%s: %s', (_name, value, want) => expect(isAttachment(value)).toBe(want));

  test('a shared-files row maps to a SharedFile', () => {
    expect(
      sharedFileFromRow({
        id: 'row1',
        message_id: 'm1',
        storage_path: 'c/m1/f.png',
        preview_path: 'c/m1/f-preview.webp',
        file_name: 'f.png',
        mime_type: 'image/png',
        size_bytes: 42,
        created_at: '2026-03-03T09:05:00+00:00',
        messages: { sender_id: 'u1', deleted_at: null },
      }),
    ).toEqual({
      id: 'row1',
      name: 'f.png',
      type: 'image/png',
      size: 42,
      path: 'c/m1/f.png',
      previewPath: 'c/m1/f-preview.webp',
      messageId: 'm1',
      senderId: 'u1',
      createdAt: '2026-03-03T09:05:00+00:00',
    });
  });
});

describe('the shared-files list', () => {
  const shared = (path: string): SharedFile => ({
    id: `id-${path}`,
    name: path,
    type: 'text/plain',
    size: 1,
    path,
    previewPath: null,
    messageId: 'm',
    senderId: 'u',
    createdAt: '2026-03-03T09:05:00Z',
  });
  const paths = (list: SharedFile[]) => list.map((f) => f.path);
  const list = [shared('b'), shared('a')];

  test('addShared puts a new file first and leaves a known one where it is', () => {
    expect(paths(addShared(list, shared('c')))).toEqual(['c', 'b', 'a']);
    expect(paths(addShared(list, shared('a')))).toEqual(['b', 'a']);
  });

  test('appendShared adds only unknown files, in their order, once each', () => {
    const more = [shared('a'), shared('z'), shared('y'), shared('z')];
    expect(paths(appendShared(list, more))).toEqual(['b', 'a', 'z', 'y']);
  });

  test('removeShared drops the file with the path', () => {
    expect(paths(removeShared(list, 'b'))).toEqual(['a']);
    expect(paths(removeShared(list, 'nope'))).toEqual(['b', 'a']);
  });
});
